#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/admin/admin_socket.h"
#include "server/io/connection_acceptor.h"
#include "server/io/io_pool.h"
#include "server/limit_log.h"
#include "server/pending_gate.h"
#include "server/relays/host_addresses.h"
#include "server/relays/relay_connection.h"
#include "server/server_options.h"
#include "server/sessions/account_book.h"
#include "server/sessions/control_connection.h"
#include "server/sessions/control_port.h"
#include "server/sessions/login_guard.h"
#include "server/sessions/session_table.h"
#include "server/store/account_watch.h"
#include "server/store/fleet_presence.h"
#include "server/store/store_accounts.h"
#include "server/store/store_worker_pool.h"

namespace halyard {

// Why Start() failed.
enum class StartFailure {
  kNone,
  kSetting,      // an option out of range, the random source
  kFile,         // the accounts file or the server list file: missing, unreadable or malformed
  kPort,         // a port or the admin socket that cannot be had (in use, no permission)
  kFolder,       // the admin socket's folder is missing or not a private folder of ours
  kStore,        // the store cannot be opened
  kStoreTooNew,  // the store's schema is newer than this program's
};

enum class PushResult {
  kQueued,       // the account's connection sends it next
  kNotLoggedIn,  // the account has no live session
  kInvalidText,  // a notice text longer than 512 bytes or with a zero byte
  kQueueFull,    // too many notices waiting for that connection
};

// The reference service: the control port (logins, heartbeats, notices, close notices, and
// the HTTP, SOCKS5 TCP and SOCKS5 UDP relays of logged-in sessions), the list port (the
// enciphered server list) and, when asked for, the admin socket. Start it on
// port 0 to get ephemeral ports. Stop() (or the destructor) ends every connection and joins
// every thread.
class ReferenceServer {
 public:
  ReferenceServer();
  ~ReferenceServer() { Stop(); }
  ReferenceServer(const ReferenceServer&) = delete;
  ReferenceServer& operator=(const ReferenceServer&) = delete;

  // False with error() set when an option, a file or a port is unusable; nothing runs then.
  bool Start(const ServerOptions& options);
  const std::string& error() const { return error_; }
  StartFailure failure() const { return failure_; }

  std::uint16_t ControlPort() const { return control_acceptor_.port(); }
  std::uint16_t ListPort() const { return list_acceptor_.port(); }
  const ServerOptions& options() const { return options_; }
  std::string ServerListText() const;
  std::vector<Account> Accounts() const { return accounts_.Accounts(); }

  // Hand a notice (UTF-8 text) or a close notice to the account's live session.
  PushResult PushNotice(std::string_view account, std::string_view text);
  PushResult PushClose(std::string_view account, std::uint8_t reason);
  std::vector<SessionSummary> Sessions() const { return sessions_.List(); }

  // With a store: a notice to every logged-in client on every server sharing it, or the close
  // notice for an account on whichever server holds it. False when there is no store or it
  // could not take the message. Not from an I/O thread.
  bool HasStore() const { return store_workers_ != nullptr; }
  bool PushFleetNotice(std::string_view text);
  bool PushFleetClose(std::string_view account, std::uint8_t reason);

  // Reads the accounts file and the server list file again (those given at the start; the
  // built-in ones stay). The sessions go on, but the session of an account that was removed or
  // whose record changed ends with the close notice for changed account data. When a file is
  // unusable nothing changes and error() tells why. Returns the accounts whose sessions were
  // told to end.
  struct ReloadResult {
    bool ok = false;
    std::vector<std::string> ended;
  };
  ReloadResult Reload();

  void Stop();

 private:
  bool Fail(StartFailure failure, std::string error);
  bool LoadServerList();
  bool OpenStore();
  bool PostFleetMessage(FleetMessage message);
  void DeliverFleetMessage(const FleetMessage& message);
  std::shared_ptr<const std::vector<std::uint8_t>> ListPacket() const;

  ServerOptions options_;
  AccountBook accounts_;
  SessionTable sessions_;
  LimitLog limit_log_;
  PendingGate pending_;
  ControlContext context_;
  RelayContext relay_context_;
  std::optional<HostAddressWatch> host_watch_;  // keeps the relays' view of the host current
  LoginGuard login_guard_;
  mutable std::mutex list_mutex_;  // the list may be read again while it is served
  std::string list_text_;
  std::shared_ptr<const std::vector<std::uint8_t>> list_packet_;
  ControlPortServices control_port_;
  ConnectionAcceptor control_acceptor_;
  ConnectionAcceptor list_acceptor_;
  // The store, when there is one: its thread answers the logins; the watch closes the sessions
  // of accounts changed in it.
  std::unique_ptr<StoreWorkerPool> store_workers_;
  std::unique_ptr<FleetPresence> presence_;
  std::unique_ptr<UsageRecorder> usage_;
  std::unique_ptr<StoreAccounts> store_accounts_;
  std::unique_ptr<AccountWatch> account_watch_;
  IoPool pool_;  // after everything its connections use: stopped first
  AdminServer admin_;
  bool running_ = false;
  std::string error_;
  StartFailure failure_ = StartFailure::kNone;
};

}  // namespace halyard
