/*
 * Runs the service from start to stop. Start checks the options, fills the account book or opens
 * the store, then brings up the I/O threads, the control port, the list port and the admin socket
 * in that order; a step that fails goes through Fail, which stops whatever is already up. Pushes
 * find an account's mailbox in the session table and post to it for the connection to send. The
 * store's parts point at one another, so OpenStore builds them and Stop takes them down in a fixed
 * order.
 */
#include "server/reference_server.h"

#include <sodium.h>

#include <algorithm>
#include <limits>
#include <thread>

#include <unistd.h>

#include "platform/net.h"
#include "server/admin/admin_commands.h"
#include "server/list/server_list.h"
#include "server/service_log.h"
#include "server/sessions/control_port.h"
#include "server/sessions/control_records.h"
#include "server/sessions/protocol_codes.h"
#include "server/store/schema.h"
#include "server/store/store_location.h"

namespace halyard {

// login_guard_ is declared after context_ and is not constructed yet at this point, so nothing
// more than its address may be used here.
ReferenceServer::ReferenceServer()
    : context_{accounts_, sessions_, ControlSettings{}, &login_guard_, &ServerLog(), &limit_log_},
      relay_context_{sessions_, RelaySettings{}, &limit_log_},
      control_port_{context_, &relay_context_} {}

bool ReferenceServer::Start(const ServerOptions& options) {
  // Returns directly instead of through Fail, which would call Stop and end the server that is
  // running.
  if (running_) {
    error_ = "the server is already running";  // and it goes on
    return false;
  }
  error_.clear();
  failure_ = StartFailure::kNone;
  if (sodium_init() < 0)
    return Fail(StartFailure::kSetting, "the random number source cannot be initialised");
  if (options.version_verdict < StatusRecord::kVersionCurrent ||
      options.version_verdict > StatusRecord::kNewerExists) {
    return Fail(StartFailure::kSetting,
                "the version verdict must be 1 (current), 2 (must upgrade) or 3 (newer exists)");
  }
  // Stored before the steps below, because OpenStore, LoadServerList and the list port's handler
  // read options_ and not the parameter.
  options_ = options;

  if (!options.store.empty()) {
    if (!options.accounts_file.empty()) {
      return Fail(StartFailure::kSetting, "--accounts and --store exclude each other");
    }
    accounts_.Reset({});
    // OpenStore has already gone through Fail when it returns false, so the failure kind and text
    // are set.
    if (!OpenStore()) return false;
  } else if (options.accounts_file.empty()) {
    accounts_.Reset({DemoAccount()});
  } else {
    AccountsParse accounts = LoadAccountsFile(options.accounts_file);
    if (!accounts.ok()) return Fail(StartFailure::kFile, accounts.error);
    accounts_.Reset(std::move(accounts.accounts));
  }
  // A cap of 0 would turn every connection away, since PendingGate refuses as soon as its count is
  // at or above the cap. A store opened above is closed again by Fail.
  if (options.limits.open_deadline.count() <= 0 || options.relay_timings.http_head.count() <= 0 ||
      options.limits.max_pending_per_source == 0 || options.limits.max_pending == 0 ||
      options.limits.max_connections == 0) {
    return Fail(StartFailure::kSetting, "every connection limit and deadline must be above 0");
  }
  // Settings, login guard and caps are in place before the control port opens, because a
  // connection can arrive as soon as it does.
  context_.settings = ControlSettings{options.version_verdict, options.timings, options.limits};
  login_guard_.Configure(options.login_guard);
  pending_.SetCaps(options.limits.max_pending_per_source, options.limits.max_pending);
  control_acceptor_.SetLimits(options.limits.max_connections, &pending_, &limit_log_);
  relay_context_.settings =
      RelaySettings{options.allow_private, options.relay_timings, options.timings.between_reads,
                    options.timings.close_grace};
  // The host's own addresses matter only while private destinations are refused: with
  // allow_private the destination policy does not consult them.
  if (!options.allow_private) host_watch_.emplace(ProcessHostAddresses());

  std::string error;
  std::size_t io_threads = options.io_threads;
  // 0 means one thread per hardware thread, so 8 of them give 8; hardware_concurrency() may itself
  // return 0 when it cannot tell, and then one thread is used.
  if (io_threads == 0) io_threads = std::max(1u, std::thread::hardware_concurrency());
  if (!pool_.Start(io_threads, error)) return Fail(StartFailure::kSetting, error);
  if (!control_acceptor_.Start(
          pool_, options.control_address, options.control_port,
          [this](asio::ip::tcp::socket socket, AcceptedConnection accepted) {
            return ServeControlPort(control_port_, std::move(socket), std::move(accepted));
          },
          error)) {
    return Fail(StartFailure::kPort, "control port: " + error);
  }

  // Must come after the control port is open: the built-in list names ControlPort(), which for a
  // requested port 0 is known only once the system has picked one.
  if (!LoadServerList()) return Fail(StartFailure::kFile, error_);
  if (!list_acceptor_.Start(
          pool_, options.list_address, options.list_port,
          [this](asio::ip::tcp::socket socket, AcceptedConnection) {
            // The packet is fetched for each connection, so a reloaded list is served from the
            // next connection on.
            return ServeListConnection(std::move(socket), ListPacket(),
                                       options_.timings.list_send_wait,
                                       options_.timings.close_grace);
          },
          error)) {
    return Fail(StartFailure::kPort, "list port: " + error);
  }

  // Opened last, so that a command finds the ports and the list ready. An empty path leaves the
  // admin socket off.
  if (!options.admin_socket.empty() && !admin_.Start(
                                           options.admin_socket,
                                           [this](const std::vector<std::string>& words) {
                                             return ExecuteAdminCommand(*this, words);
                                           },
                                           options.timings.admin_io, error)) {
    return Fail(admin_.folder_unusable() ? StartFailure::kFolder : StartFailure::kPort, error);
  }
  running_ = true;
  return true;
}

namespace {

// How long the fleet's messages stay in the store: far longer than any server's poll.
constexpr std::int64_t kFleetMessageKeepMs = 3'600'000;

FleetIdentity IdentityOf(const ServerOptions& options) {
  FleetIdentity identity;
  identity.server = options.server_name;
  if (identity.server.empty()) {
    // Zero-filled, with the last byte kept from gethostname, so the name ends in a zero byte even
    // when it is cut short. Host "alpha" with control port 4000 gives "alpha:4000".
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    identity.server = std::string(host) + ':' + std::to_string(options.control_port);
  }
  // A run of its own: rows an earlier run of this server left are not mistaken for its own.
  randombytes_buf(&identity.generation, sizeof identity.generation);
  // Clears the sign bit, which leaves a random number from 0 to 2^63 - 1.
  identity.generation &= std::numeric_limits<std::int64_t>::max();
  return identity;
}

// SQLite takes one writer at a time: more connections would only wait for each other.
std::size_t StoreThreads(const ServerOptions& options, const StoreLocation& location) {
  if (location.kind == StoreLocation::Kind::kSqlite) return 1;
  return options.store_threads;
}

}  // namespace

// Builds the parts from the bottom up: the workers, the presence, the usage recorder, then the
// account adapter that is handed all three, and last the watch, whose callbacks push to sessions.
// Every failure return goes through Fail.
bool ReferenceServer::OpenStore() {
  std::string error;
  std::optional<StoreLocation> location =
      ParseStoreLocation(options_.store, error, options_.store_password_file);
  if (!location) return Fail(StartFailure::kSetting, error);
  if (options_.lease.count() < 30 || options_.store_poll.count() <= 0) {
    return Fail(StartFailure::kSetting, "the store's lease and poll times must be above 0");
  }
  // Captures its own copy of the location, since the opener is handed to parts that go on after
  // this function's local is gone.
  StoreWorker::Opener open = [location = *location] { return halyard::OpenStore(location); };
  const FleetIdentity identity = IdentityOf(options_);
  FleetPresence::Hooks hooks;
  hooks.live_accounts = [this] {
    std::vector<std::string> accounts;
    for (const SessionSummary& session : sessions_.List()) accounts.push_back(session.account);
    return accounts;
  };
  hooks.lost = [this](const std::string& account) { PushClose(account, kReasonClosedByServer); };
  // The start of an outage is just logged; its end also has to be passed on to the workers.
  hooks.outage = [this](bool away, const std::string& why) {
    if (!away && store_workers_) store_workers_->StoreIsBack();
    ServerLog().Note(away ? "store unreachable, logins refused until it is back: " + why
                          : std::string("store reachable again, logins accepted"));
  };
  try {
    // The first connection also brings the schema up to date, before anything is served. The
    // workers are there before the presence, whose hooks reach them.
    store_workers_ =
        std::make_unique<StoreWorkerPool>(StoreThreads(options_, *location), open(), open);
    presence_ = std::make_unique<FleetPresence>(open, identity, options_.lease, hooks);
  } catch (const StoreTooNew& too_new) {
    // Set when the presence threw after the pool was built, still null when open() itself threw.
    // Dropping it here means that Stop, called by Fail, finds no workers to tell to stop
    // answering.
    store_workers_.reset();
    return Fail(StartFailure::kStoreTooNew, too_new.what());
  } catch (const StoreError& failed) {
    store_workers_.reset();
    return Fail(StartFailure::kStore, std::string("store: ") + failed.what());
  }
  usage_ = std::make_unique<UsageRecorder>(
      open, identity.server, options_.usage, [this](const std::string& account) {
        // Its time ran out in the store (the operator cut it) before the session's own clock.
        if (PushClose(account, kReasonTimeUsedUp) == PushResult::kQueued) {
          ServerLog().Note("account " + LogField(account) +
                           " has no time left in the store: its session ends");
        }
      });
  store_accounts_ =
      std::make_unique<StoreAccounts>(*store_workers_, identity, presence_.get(), usage_.get());
  // From here on the control port's context points at the store; Stop clears the pointer before
  // the object behind it goes.
  context_.store = store_accounts_.get();
  account_watch_ = std::make_unique<AccountWatch>(
      open, options_.store_poll,
      [this](const std::string& account, std::uint8_t reason) {
        // Logged only when a live session here was told to close; a changed account that is not
        // logged in on this server passes silently.
        if (PushClose(account, reason) == PushResult::kQueued) {
          ServerLog().Note("account " + LogField(account) +
                           (reason == kReasonAccountRemoved ? " removed" : " changed") +
                           " in the store: its session ends");
        }
      },
      [this](const FleetMessage& message) { DeliverFleetMessage(message); });
  return true;
}

bool ReferenceServer::PostFleetMessage(FleetMessage message) {
  if (!store_workers_) return false;
  const std::int64_t now = WallClockMs();
  // The last argument is the cutoff for old messages, one hour back: a message posted at 10:00
  // passes 09:00.
  return store_workers_->First().Call(
      [&](Store& store) { store.PostFleetMessage(message, now, now - kFleetMessageKeepMs); });
}

bool ReferenceServer::PushFleetNotice(std::string_view text) {
  if (!IsValidNoticeText(text)) return false;
  // Reason -1 marks a notice for everyone, so the account stays empty. Nothing is pushed from here
  // directly: sessions get the text through DeliverFleetMessage, which the account watch calls.
  return PostFleetMessage({0, {}, -1, std::string(text)});
}

bool ReferenceServer::PushFleetClose(std::string_view account, std::uint8_t reason) {
  // An unsigned byte is 0 to 255 and so never negative, which is how DeliverFleetMessage tells a
  // close from a notice.
  return PostFleetMessage({0, std::string(account), reason, {}});
}

void ReferenceServer::DeliverFleetMessage(const FleetMessage& message) {
  if (message.reason >= 0) {
    PushClose(message.account, static_cast<std::uint8_t>(message.reason));
    return;
  }
  // Results are not looked at: a session that has ended since the listing, or whose queue is full,
  // misses the notice while the others still get it.
  for (const SessionSummary& session : sessions_.List()) PushNotice(session.account, message.text);
}

// Prepares text and packet in locals and touches the members only once both are good, so a failure
// leaves the served list as it was. It sets error_ but does not call Fail, because Reload must
// keep the server running when a file is bad.
bool ReferenceServer::LoadServerList() {
  std::string text;
  if (options_.server_list_file.empty()) {
    // A server listening on every address names the host's own address in the list.
    std::uint32_t advertised = options_.control_address == htonl(INADDR_ANY)
                                   ? LocalHostAddress()
                                   : options_.control_address;
    text = SingleServerList(advertised, ControlPort());
  } else {
    LoadedServerList loaded = LoadServerListFile(options_.server_list_file);
    if (!loaded.ok()) {
      error_ = loaded.error;
      return false;
    }
    text = std::move(loaded.text);
  }
  ListAnswer answer = BuildListAnswer(text, options_.config_key);
  if (!answer.ok()) {
    error_ = answer.error;
    return false;
  }
  // Held for the swap alone, so connections do not wait while a file is read or the packet is
  // built.
  std::lock_guard lock(list_mutex_);
  list_text_ = std::move(text);
  // A new vector replaces the old one instead of being written into it; a connection still holding
  // the old pointer can finish sending from it.
  list_packet_ = std::make_shared<const std::vector<std::uint8_t>>(std::move(answer.packet));
  return true;
}

std::shared_ptr<const std::vector<std::uint8_t>> ReferenceServer::ListPacket() const {
  std::lock_guard lock(list_mutex_);
  return list_packet_;
}

std::string ReferenceServer::ServerListText() const {
  std::lock_guard lock(list_mutex_);
  return list_text_;
}

ReferenceServer::ReloadResult ReferenceServer::Reload() {
  ReloadResult result;
  error_.clear();
  std::vector<Account> accounts;
  // Both files are read before either takes effect. With the demo account or a store there is no
  // accounts file, and just the list is loaded again.
  if (!options_.accounts_file.empty()) {
    AccountsParse parsed = LoadAccountsFile(options_.accounts_file);
    if (!parsed.ok()) {
      error_ = parsed.error;
      return result;
    }
    accounts = std::move(parsed.accounts);
  }
  // The list first: when it is unusable, the accounts stay as they were too.
  if (!LoadServerList()) return result;
  if (!options_.accounts_file.empty()) {
    for (const std::string& name : accounts_.Reload(std::move(accounts))) {
      // An account without a live session gives kNotLoggedIn and is left out of `ended`.
      if (PushClose(name, kReasonAccountChanged) == PushResult::kQueued) {
        result.ended.push_back(name);
      }
    }
  }
  result.ok = true;
  return result;
}

// Usable at any stage of Start, since Stop skips or resets the parts that were not created.
// `error` is taken by value because a caller may pass error_ itself. The result is false so that
// callers can return it directly.
bool ReferenceServer::Fail(StartFailure failure, std::string error) {
  Stop();
  failure_ = failure;
  error_ = std::move(error);
  return false;
}

PushResult ReferenceServer::PushNotice(std::string_view account, std::string_view text) {
  // Checked before the lookup, so a bad text is reported as such even for an account that is not
  // logged in.
  if (!IsValidNoticeText(text)) return PushResult::kInvalidText;
  std::shared_ptr<SessionMailbox> mailbox = sessions_.MailboxOf(account);
  if (!mailbox) return PushResult::kNotLoggedIn;
  return mailbox->PostNotice(std::string(text)) ? PushResult::kQueued : PushResult::kQueueFull;
}

PushResult ReferenceServer::PushClose(std::string_view account, std::uint8_t reason) {
  // The shared pointer keeps the mailbox alive if the session ends between the lookup and the
  // post. Unlike a notice, a close has no queue-full result.
  std::shared_ptr<SessionMailbox> mailbox = sessions_.MailboxOf(account);
  if (!mailbox) return PushResult::kNotLoggedIn;
  mailbox->PostClose(reason);
  return PushResult::kQueued;
}

// The order matters: sources of pushes first, then the loops with their sessions, then what those
// sessions use while closing. A second call, such as the destructor's after an explicit Stop,
// finds the store pointers already null.
void ReferenceServer::Stop() {
  admin_.Stop();  // first: no more pushes
  account_watch_.reset();
  // Logins waiting for the store get their answer while the loops still run; the sessions
  // the loops' end closes charge their time to the store before its thread ends.
  if (store_workers_) store_workers_->StopAnswering();
  pool_.Stop();
  host_watch_.reset();
  usage_.reset();  // writes what the last sessions carried
  presence_.reset();
  // Cleared before the object is destroyed, so the context is not left with a dangling pointer and
  // a later Start without a store sees none.
  context_.store = nullptr;
  // Goes before the workers, because it was built on a reference to them.
  store_accounts_.reset();
  store_workers_.reset();
  running_ = false;
}

}  // namespace halyard
