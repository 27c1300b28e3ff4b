/*
 * Turns the program's arguments into one of three kinds of run: the service itself, a request to a
 * running server over its admin socket, or a command on the account store. RunServerCommandLine
 * binds the options to local variables, parses once and then asks which subcommand was seen; with
 * `serve` or none, control falls through to Serve. Serve blocks its signals, starts the server,
 * prints what it serves and then waits for signals on the calling thread. Each path ends in an
 * exit status that is handed back to the caller.
 */
#include "server/command_line.h"

#include <pthread.h>
#include <signal.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <iostream>
#include <string>
#include <vector>

#include "platform/net.h"
#include "platform/open_file_limit.h"
#include "server/admin/admin_client.h"
#include "server/admin/admin_protocol.h"
#include "server/reference_server.h"
#include "server/service_log.h"
#include "server/sessions/accounts_file.h"
#include "server/store/schema.h"
#include "server/store/store_commands.h"
#include "server/store/store_location.h"

namespace halyard {

namespace {

constexpr char kProgram[] = "halyard-server: ";

// Exit statuses of `serve`.
constexpr int kExitUsage = 2;
// Shared by an unusable accounts or server list file and a store newer than this program;
// RunStoreCommand returns it for the latter too.
constexpr int kExitBadFile = 3;
constexpr int kExitPortInUse = 4;
constexpr int kExitMissingFolder = 5;

// Turns the reason of a failed Start into the status Serve returns. A reason without a case of its
// own gives 1, the general "could not start", so a new StartFailure value needs a case here only
// if scripts must tell it apart.
int ExitStatusOf(StartFailure failure) {
  switch (failure) {
    case StartFailure::kFile:
      return kExitBadFile;
    case StartFailure::kPort:
      return kExitPortInUse;
    case StartFailure::kFolder:
      return kExitMissingFolder;
    case StartFailure::kStoreTooNew:
      return kExitBadFile;
    default:
      return 1;
  }
}

// The text below the option list in the help. Its exit statuses and default ports are written out
// by hand, not taken from the constants above or from ServerOptions, so a change to one of those
// has to be repeated here.
std::string Footer() {
  return std::string("\n") + kAccountsFileFormat +
         "\nServer list file: the list text as clients read it once deciphered: records\n"
         "  \"id name description a.b.c.d port|port|;\" (fields without spaces, each record\n"
         "  ending with ';'); line breaks are dropped. The file is UTF-8; it is sent as GBK,\n"
         "  so a character GBK lacks (an emoji) is refused at start. Without --server-list\n"
         "  the list names the control port alone.\n"
         "\nAdmin: while serving, `halyard-server notice ACCOUNT TEXT`, `halyard-server close\n"
         "  ACCOUNT REASON` and `halyard-server sessions` reach the server through its admin\n"
         "  socket, a Unix socket (mode 0600) in a folder only you can use.\n"
         "\nWhile serving, SIGHUP reads the accounts file and the server list file again: the\n"
         "  sessions go on, but one whose account was removed or changed ends with the close\n"
         "  notice for changed account data (3). A file that is unusable then changes nothing.\n"
         "\nWith --store the accounts live in the store: `halyard-server --store STORE accounts\n"
         "  add|set|remove|list|passwd|import` manage them, `usage` prints the bytes. A change\n"
         "  reaches the running servers within a second or so: a changed or disabled account's\n"
         "  session ends with the close notice 3, a removed one's with 4. A login the store\n"
         "  cannot answer is refused with result 32 (maintenance).\n"
         "\nThe log (stderr) has one line per login, logout, refused login and limit hit.\n"
         "\nExit status of serve: 0 stopped by SIGINT or SIGTERM, 1 could not start, 2 a bad\n"
         "  command line, 3 a bad accounts or server list file or a store newer than this\n"
         "  program, 4 a port or the admin socket in use, 5 the admin socket's folder missing\n"
         "  or not private. The store commands: 0 done, 1 refused or the store unreachable,\n"
         "  2 a bad field, 3 a store newer than this program.\n"
         "\nWith no arguments it serves the account \"demo\" (password \"demo\") and a\n"
         "one-server list on 127.0.0.1 ports 18443 (control) and 18444 (list).\n";
}

// Writes `out` only when the text parses, so a refused address leaves the earlier value in place.
// `option` serves just to name the faulty option in the message.
bool ParseAddress(const std::string& text, const char* option, std::uint32_t& out) {
  std::optional<std::uint32_t> address = TextToIpv4(text);
  if (!address) {
    std::cerr << kProgram << option << ": not an IPv4 address: " << text << '\n';
    return false;
  }
  out = *address;
  return true;
}

// Slowing down wrong passwords: every threshold and time is an option.
void AddLoginGuardOptions(CLI::App& app, LoginGuardSettings& guard) {
  const std::string group = "Wrong passwords from one source address";
  app.add_option("--login-free-failures", guard.free_failures, "wrong passwords answered at once")
      ->check(CLI::Range(0, 1000))
      ->capture_default_str()
      ->group(group);
  // The option is a plain count while the setting is a duration, so a function converts it. The
  // function runs only when the option is given; otherwise the setting keeps its own default,
  // which default_str merely shows in the help. `guard` is captured by reference and has to
  // outlive the parse.
  app.add_option_function<std::int64_t>(
         "--login-delay-ms",
         [&guard](std::int64_t ms) { guard.first_delay = std::chrono::milliseconds(ms); },
         "the answer to the next one waits this long, each later one twice as long")
      ->check(CLI::Range(std::int64_t{0}, std::int64_t{600'000}))
      ->default_str(std::to_string(guard.first_delay.count()))
      ->group(group);
  app.add_option_function<std::int64_t>(
         "--login-max-delay-ms",
         [&guard](std::int64_t ms) { guard.max_delay = std::chrono::milliseconds(ms); },
         "the longest wait before such an answer (also a locked-out address's)")
      ->check(CLI::Range(std::int64_t{0}, std::int64_t{600'000}))
      ->default_str(std::to_string(guard.max_delay.count()))
      ->group(group);
  app.add_option("--login-lockout-failures", guard.lockout_failures,
                 "this many wrong passwords lock the address out: its logins are answered as "
                 "wrong passwords, unchecked")
      ->check(CLI::Range(1, 1'000'000))
      ->capture_default_str()
      ->group(group);
  // The upper bound is 30 days, 2,592,000 seconds. Both bounds are spelled as 64-bit values
  // because Range takes a single type for the two.
  app.add_option_function<std::int64_t>(
         "--login-lockout-s", [&guard](std::int64_t s) { guard.lockout = std::chrono::seconds(s); },
         "how long a lock-out lasts, in seconds")
      ->check(CLI::Range(std::int64_t{0}, std::int64_t{30 * 86'400}))
      ->default_str(std::to_string(guard.lockout.count()))
      ->group(group);
  app.add_option_function<std::int64_t>(
         "--login-forget-s",
         [&guard](std::int64_t s) { guard.forget_after = std::chrono::seconds(s); },
         "an address without a wrong password for this long starts over, in seconds")
      ->check(CLI::Range(std::int64_t{1}, std::int64_t{30 * 86'400}))
      ->default_str(std::to_string(guard.forget_after.count()))
      ->group(group);
  app.add_option("--login-max-addresses", guard.max_addresses,
                 "addresses remembered at most (the oldest are forgotten first)")
      ->check(CLI::Range(std::size_t{1}, std::size_t{10'000'000}))
      ->capture_default_str()
      ->group(group);
}

// The divisor is a double, so fractions survive: 1500 ms gives 1.5, where a whole-number division
// would give 1.
double SecondsOf(std::chrono::milliseconds time) { return time.count() / 1000.0; }
// The cast cuts off the fraction, so adding 0.5 first rounds to the nearest millisecond: 0.0016 s
// becomes 1.6 + 0.5 = 2.1 and then 2 ms, not 1. The smallest deadline the options accept, 0.001 s,
// gives 1 ms and never 0. The method suits values from zero up; a negative one would round
// wrongly.
std::chrono::milliseconds MillisecondsOf(double seconds) {
  return std::chrono::milliseconds(static_cast<long long>(seconds * 1000.0 + 0.5));
}

// Call it after a successful Start. The ports are asked of the server and not read from the
// options, because port 0 there only asks for a free port and the real number is known once the
// socket is bound. Each line ends in std::endl, whose flush lets a program reading through a pipe
// see it at once.
void PrintServed(const ReferenceServer& server) {
  const ServerOptions& options = server.options();
  std::cout << kProgram << "control port " << Ipv4ToText(options.control_address) << ':'
            << server.ControlPort() << std::endl;
  std::cout << kProgram << "relays "
            << (options.allow_private ? "may reach loopback, private and this host's own addresses"
                                      : "refuse loopback, private and this host's own addresses")
            << std::endl;
  std::cout << kProgram << "list port " << Ipv4ToText(options.list_address) << ':'
            << server.ListPort() << " serving \"" << server.ServerListText() << '"' << std::endl;
  for (const Account& account : server.Accounts()) {
    std::cout << kProgram << "account " << account.name;
    if (options.accounts_file.empty()) std::cout << " password " << kDemoPassword;
    // The conversion to int prints the type as a number; a byte-sized type would go to the stream
    // as a character.
    std::cout << " type " << int{account.type};
    if (IsTimedAccountType(account.type)) {
      std::cout << " remaining " << account.remaining_seconds << " s";
    } else {
      std::cout << " expires " << account.expiry_date;
    }
    std::cout << " max connections " << account.max_connections << " bandwidth "
              << account.bandwidth << " kb" << std::endl;
  }
  if (!options.store.empty()) std::cout << kProgram << "store " << options.store << std::endl;
  if (options.admin_socket.empty()) {
    std::cout << kProgram << "no admin socket" << std::endl;
  } else {
    std::cout << kProgram << "admin socket " << options.admin_socket << std::endl;
  }
}

// Returns when the service has ended or could not start. The calling thread serves no connection
// after Start: it sleeps in sigwait and carries out reloads itself, so two reloads from SIGHUP
// cannot overlap.
int Serve(const ServerOptions& options) {
  // Every relay holds two or three descriptors; the common soft limit of 1024 would cap the
  // service at a few hundred.
  if (!RaiseOpenFileLimit()) {
    // Not fatal: the service starts all the same, only with room for fewer relays.
    std::cerr << kProgram << "cannot raise the open-file limit; it stays as it was\n";
  }
  // Blocked before any thread starts, so every thread inherits the mask and only sigwait
  // below takes the signals.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGHUP);
  // A signal that arrives while Start is still running is held pending, not lost. The first
  // sigwait below takes it, so an early SIGINT ends the server just after it has printed what it
  // serves.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  ReferenceServer server;
  if (!server.Start(options)) {
    std::cerr << kProgram << server.error() << '\n';
    return ExitStatusOf(server.failure());
  }
  PrintServed(server);
  int signal_number = 0;
  // Only SIGHUP keeps the loop going; SIGINT, SIGTERM or a failing sigwait leaves it and leads to
  // Stop. Pending signals of one kind are not counted, so several SIGHUPs sent during a reload
  // bring about a single further one.
  while (sigwait(&stop_signals, &signal_number) == 0 && signal_number == SIGHUP) {
    ReferenceServer::ReloadResult reloaded = server.Reload();
    if (!reloaded.ok) {
      ServerLog().Note(std::string("reload failed, nothing changed: ") + server.error());
      continue;
    }
    // Accounts() is asked after the reload, so the count is the new one. With 12 accounts and two
    // sessions ended, the line reads "reloaded: 12 accounts, ended ann, ended bob", with the names
    // as LogField writes them.
    std::string line = "reloaded: " + std::to_string(server.Accounts().size()) + " accounts";
    for (const std::string& account : reloaded.ended) line += ", ended " + LogField(account);
    ServerLog().Note(line);
  }
  server.Stop();
  std::cout << kProgram << "stopped" << std::endl;
  return 0;
}

// The operator's store commands: which one, and its words.
struct StoreCommandLine {
  // These pointers belong to the CLI::App that made them and are null until AddStoreCommands has
  // run, so parsed() must not be called before that.
  CLI::App* accounts = nullptr;
  CLI::App* add = nullptr;
  CLI::App* set = nullptr;
  CLI::App* remove = nullptr;
  CLI::App* list = nullptr;
  CLI::App* passwd = nullptr;
  CLI::App* import = nullptr;
  CLI::App* usage = nullptr;
  // One variable takes the name argument of several commands. They cannot clash, since a command
  // line runs just one of them. It stays empty when no name is given, as in `usage` for the whole
  // fleet.
  std::string account;
  std::string file;
  AccountFields fields;
  // Two flags for one setting, so that giving neither can be told from switching the account on or
  // off. RunStoreCommand folds them into fields.enabled.
  bool disabled = false;
  bool enabled = false;
  bool day = false;
  bool month = false;

  // Asking `accounts` is enough for all of its commands, because a parent counts as parsed
  // whenever one of its subcommands was given.
  bool parsed() const { return accounts->parsed() || usage->parsed(); }
};

// The fields `accounts add` and `accounts set` take.
void AddAccountFieldOptions(CLI::App& command, StoreCommandLine& line) {
  command.add_option("name", line.account, "account name")->required();
  // Arguments show up in the process list and in the shell's history, so the password itself is
  // not one of them.
  command.add_flag("--password-stdin", line.fields.password_from_input,
                   "read the password (UTF-8) from the first line of standard input");
  command.add_option("--type", line.fields.type,
                     "account type 0-255: 0 and 5 count seconds, the others run to a date");
  command.add_option("--max-connections", line.fields.max_connections,
                     "connections at once, 0-65535");
  // An account either counts seconds or runs to a date, so the two options exclude each other. The
  // pointer is kept because excludes() below needs the option it refers to.
  CLI::Option* expiry = command.add_option("--expiry", line.fields.expiry_date,
                                           "last day the account may log in, YYYY-MM-DD");
  command.add_option("--seconds", line.fields.seconds, "seconds left (timed types)")
      ->excludes(expiry);
  command.add_option("--bandwidth", line.fields.bandwidth, "kb per connection");
}

// fallthrough() passes an option that a subcommand does not know up to its parent. Both levels
// have it, so in `accounts add ann --store sqlite:a.db` the --store goes from `add` to `accounts`
// and on to the program. Without it, --store would be accepted only in front of the word
// `accounts`.
void AddStoreCommands(CLI::App& app, StoreCommandLine& line) {
  line.accounts = app.add_subcommand("accounts", "manage the accounts of the store (--store)");
  // A bare `accounts` is a parse error. RunStoreCommand relies on this: once it has ruled out the
  // six account commands, what remains must be `usage`.
  line.accounts->fallthrough()->require_subcommand(1);
  line.add = line.accounts->add_subcommand("add", "add an account")->fallthrough();
  AddAccountFieldOptions(*line.add, line);
  line.set = line.accounts->add_subcommand("set", "change an account")->fallthrough();
  AddAccountFieldOptions(*line.set, line);
  CLI::Option* disabled =
      line.set->add_flag("--disabled", line.disabled, "turn the account off: no logins");
  line.set->add_flag("--enabled", line.enabled, "turn the account on again")->excludes(disabled);
  line.remove = line.accounts->add_subcommand("remove", "remove an account")->fallthrough();
  line.remove->add_option("name", line.account, "account name")->required();
  line.list = line.accounts->add_subcommand("list", "list the accounts")->fallthrough();
  line.passwd = line.accounts->add_subcommand(
      "passwd", "set an account's password from the first line of standard input");
  line.passwd->fallthrough()->add_option("name", line.account, "account name")->required();
  line.import = line.accounts->add_subcommand(
      "import", "copy the accounts of an accounts file (format below) into the store");
  line.import->fallthrough()->add_option("file", line.file, "accounts file")->required();
  line.usage = app.add_subcommand("usage", "the fleet's bytes in and out per account");
  line.usage->fallthrough();
  line.usage->add_option("account", line.account, "only this account");
  CLI::Option* day = line.usage->add_flag("--day", line.day, "today only");
  line.usage->add_flag("--month", line.month, "this month only")->excludes(day);
}

// Opens the store and runs the one command that was parsed. Returns 2 when the store text is
// absent or unusable, 3 or 1 when the store does not open, and otherwise the command's own status.
// `line` is not const because its flags are folded into its fields.
int RunStoreCommand(const std::string& store_text, const std::string& password_file,
                    StoreCommandLine& line) {
  std::string error;
  std::optional<StoreLocation> location = ParseStoreLocation(store_text, error, password_file);
  if (!location) {
    // With no --store at all, the message names the option to add; for a text that was given, it
    // is the parser's own error.
    std::cerr << kProgram << (store_text.empty() ? "this command needs --store" : error) << '\n';
    return kExitUsage;
  }
  std::unique_ptr<Store> store;
  // The two handlers give different statuses: 3 for a store newer than this program, 1 for one
  // that could not be opened. C++ takes the first handler that fits, so the more specific one
  // stays in front.
  try {
    store = OpenStore(*location);
  } catch (const StoreTooNew& too_new) {
    std::cerr << kProgram << too_new.what() << '\n';
    return kExitBadFile;
  } catch (const StoreError& failed) {
    std::cerr << kProgram << "store: " << failed.what() << '\n';
    return 1;
  }
  StoreCommandStreams io{std::cin, std::cout, std::cerr};
  // At most one of the two is set, as the options exclude each other. With neither, `enabled`
  // stays untouched, which is also the case for `accounts add`, where these flags do not exist.
  if (line.disabled) line.fields.enabled = false;
  if (line.enabled) line.fields.enabled = true;
  if (line.add->parsed()) return AddAccountCommand(*store, line.account, line.fields, io);
  if (line.set->parsed()) return SetAccountCommand(*store, line.account, line.fields, io);
  if (line.passwd->parsed()) {
    // `passwd` is `accounts set` with nothing but the password asked for, so it goes through the
    // same command with otherwise default fields.
    AccountFields password;
    password.password_from_input = true;
    return SetAccountCommand(*store, line.account, password, io);
  }
  if (line.remove->parsed()) return RemoveAccountCommand(*store, line.account, io);
  if (line.list->parsed()) return ListAccountsCommand(*store, io);
  if (line.import->parsed()) return ImportAccountsCommand(*store, line.file, io);
  // Only `usage` can get here. --day and --month exclude each other, so the order of the two tests
  // does not matter; without either, the period is kAll.
  const UsagePeriod period = line.day     ? UsagePeriod::kToday
                             : line.month ? UsagePeriod::kThisMonth
                                          : UsagePeriod::kAll;
  return UsageCommand(*store, line.account, period, io);
}

}  // namespace

int RunServerCommandLine(int argc, char** argv) {
  CLI::App app{
      "halyard-server: the reference service for Halyard clients: logins, heartbeats, "
      "notices and the HTTP and SOCKS5 relays on the control port, the enciphered server list "
      "on the list port."};
  app.footer(Footer());
  // No subcommand is allowed and means `serve`; more than one is refused.
  app.require_subcommand(0, 1);

  // The parse writes into these variables through references, so they have to outlive it, and
  // their values are the user's only after it.
  ServerOptions options;
  std::string control_address = "127.0.0.1";
  std::string list_address = "127.0.0.1";
  int verdict = StatusRecord::kVersionCurrent;
  bool no_admin = false;
  // Set before its option is added, because capture_default_str copies the value the variable has
  // at that moment into the help.
  options.admin_socket = DefaultAdminSocketPath();

  app.add_option("--control-address", control_address, "IPv4 address of the control port")
      ->capture_default_str();
  app.add_option("--control-port", options.control_port, "control port (0: any free port)")
      ->capture_default_str();
  app.add_option("--list-address", list_address, "IPv4 address of the list port")
      ->capture_default_str();
  app.add_option("--list-port", options.list_port, "list port (0: any free port)")
      ->capture_default_str();
  // Kept so that --store can exclude it: accounts come from a file or from the store, not from
  // both.
  CLI::Option* accounts_option = app.add_option(
      "--accounts", options.accounts_file,
      "accounts file (format below, read-only, sessions in memory); default: the demo account");
  app.add_option("--store", options.store,
                 "the accounts, sessions and usage in a store: sqlite:PATH (made when missing) or "
                 "postgresql:CONNECTION (a libpq connection string, without the password)")
      ->excludes(accounts_option);
  app.add_option("--store-password-file", options.store_password_file,
                 "PostgreSQL's password file (libpq's format); default: PGPASSFILE");
  app.add_option_function<std::int64_t>(
         "--store-poll-ms",
         [&options](std::int64_t ms) { options.store_poll = std::chrono::milliseconds(ms); },
         "how often the store is asked whether its accounts changed")
      ->check(CLI::Range(std::int64_t{10}, std::int64_t{5'000}))
      ->default_str(std::to_string(options.store_poll.count()));
  app.add_option("--server-name", options.server_name,
                 "this server's name in the store, unique in the fleet (default: host name and "
                 "control port)");
  // The bounds are 0.3 seconds and one hour. With a renewal every third of the lease, that means
  // one each 100 ms at the low end and one each 20 minutes at the high end.
  app.add_option_function<std::int64_t>(
         "--lease-ms",
         [&options](std::int64_t ms) { options.lease = std::chrono::milliseconds(ms); },
         "how long the store counts this server's sessions without hearing from it (renewed "
         "every third of it); a server that died frees its accounts this long after")
      ->check(CLI::Range(std::int64_t{300}, std::int64_t{3'600'000}))
      ->default_str(std::to_string(options.lease.count()));
  app.add_option("--store-threads", options.store_threads,
                 "connections to a PostgreSQL store that answer the logins, each with its thread "
                 "(SQLite: always one)")
      ->check(CLI::Range(std::size_t{1}, std::size_t{64}))
      ->capture_default_str();
  app.add_option("--server-list", options.server_list_file,
                 "server list file (format below); default: one record naming the control port");
  app.add_option("--config-key", options.config_key,
                 "key whose first 8 bytes encipher the server list")
      ->capture_default_str();
  app.add_option("--version-verdict", verdict,
                 "version verdict of every login answer: 1 current, 2 must upgrade (the login "
                 "is refused), 3 a newer client exists")
      ->check(CLI::Range(1, 3))
      ->capture_default_str();
  // Kept for count() after the parse, which tells a path the user gave from the default; the
  // string alone cannot show the difference.
  CLI::Option* admin_option =
      app.add_option("--admin-socket", options.admin_socket, "path of the admin socket")
          ->capture_default_str();
  app.add_flag("--no-admin", no_admin, "serve without an admin socket");
  app.add_flag("--allow-private", options.allow_private,
               "let relays reach loopback, private networks and this host's own addresses (tests, "
               "demos and benchmarks on one machine); without it they are refused");

  AddLoginGuardOptions(app, options.login_guard);

  // Connection limits: what keeps the control port open to clients while others connect
  // and trickle bytes. Deadlines in seconds.
  const CLI::Range kDeadlineRange(0.001, 86400.0);
  // The lower bound of 1 keeps a user from setting one of these limits to 0, which would leave no
  // room for a connection.
  const CLI::Range kCountRange(std::size_t{1}, std::size_t{10'000'000});
  // The two deadlines are edited as seconds and written back after the parse. Starting from the
  // current settings shows them in the help and keeps them when the option is left out: 1500 ms
  // becomes 1.5 and then 1500 ms again.
  double open_deadline = SecondsOf(options.limits.open_deadline);
  double http_head_deadline = SecondsOf(options.relay_timings.http_head);
  app.add_option("--open-deadline", open_deadline,
                 "seconds from the connect by which a connection must have logged in or opened "
                 "its relay, however its bytes trickle in")
      ->check(kDeadlineRange)
      ->capture_default_str();
  app.add_option("--max-pending-per-source", options.limits.max_pending_per_source,
                 "connections from one address not yet logged in or opened as a relay (a page "
                 "load through one client opens dozens of relays at once)")
      ->check(kCountRange)
      ->capture_default_str();
  app.add_option("--max-pending", options.limits.max_pending,
                 "connections from all addresses not yet logged in or opened as a relay")
      ->check(kCountRange)
      ->capture_default_str();
  app.add_option("--max-connections", options.limits.max_connections,
                 "connections to the control port in all, relays included")
      ->check(kCountRange)
      ->capture_default_str();
  app.add_option("--http-head-deadline", http_head_deadline,
                 "seconds from its first byte by which an HTTP request head must be in whole; "
                 "a slower one is answered with 408")
      ->check(kDeadlineRange)
      ->capture_default_str();

  app.add_option("--io-threads", options.io_threads,
                 "threads serving the connections, each an event loop (0: one per core)")
      ->check(CLI::Range(std::size_t{0}, std::size_t{256}))
      ->capture_default_str();

  // The result is not kept, since nothing has to ask for `serve`: whatever is none of the other
  // commands reaches Serve at the end.
  app.add_subcommand("serve", "run the service until SIGINT or SIGTERM (the default)")
      ->fallthrough();
  std::string account;
  std::string text;
  std::string reason;
  bool all_servers = false;
  CLI::App* notice =
      app.add_subcommand("notice",
                         "send a notice to a logged-in account (notice ACCOUNT TEXT), or with "
                         "--all-servers to every client on every server sharing the store (notice "
                         "--all-servers TEXT)");
  notice->fallthrough();
  notice->add_flag("--all-servers", all_servers,
                   "to every logged-in client of every server sharing the running server's "
                   "store");
  // Required in both forms, because with --all-servers the single word lands here. For the same
  // reason `text` is not marked required and is checked after the parse instead.
  notice->add_option("account", account, "account name")->required();
  notice->add_option("text", text,
                     "UTF-8 text, at most 512 bytes; \"/t\" separates the title from the body");
  CLI::App* close = app.add_subcommand("close", "end a logged-in account's session");
  close->fallthrough();
  close->add_option("account", account, "account name")->required();
  close->add_option("reason", reason, "disconnect reason the client shows, 0-255")->required();
  CLI::App* sessions = app.add_subcommand("sessions", "list the live sessions")->fallthrough();
  StoreCommandLine store_line;
  AddStoreCommands(app, store_line);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // CLI11 reports a request for help by an exception as well. exit() prints the help or the
    // error and returns 0 for help; its codes for real errors, such as 106 for a missing argument,
    // all become 2, the status the footer promises.
    const int status = app.exit(error);
    return status == 0 ? 0 : kExitUsage;
  }

  // Without --admin-socket the subcommands also find the service as its systemd unit runs it.
  const std::string admin_socket =
      admin_option->count() > 0 ? options.admin_socket : AdminSocketToReach();
  if (notice->parsed()) {
    // With --all-servers the one word given (taken as the account) is the text.
    if (all_servers != text.empty()) {
      // Two forms end here: --all-servers with a second word (true != false) and an account
      // without a text (false != true). `notice ann hello` compares false with false and passes.
      // An empty text counts as a missing one.
      std::cerr << kProgram << "notice takes ACCOUNT TEXT, or --all-servers TEXT\n";
      return kExitUsage;
    }
    if (all_servers) {
      return RunAdminCommand(admin_socket, {"notice-all", account}, std::cout, std::cerr);
    }
    return RunAdminCommand(admin_socket, {"notice", account, text}, std::cout, std::cerr);
  }
  if (close->parsed()) {
    return RunAdminCommand(admin_socket, {"close", account, reason}, std::cout, std::cerr);
  }
  if (sessions->parsed()) {
    return RunAdminCommand(admin_socket, {"sessions"}, std::cout, std::cerr);
  }
  if (store_line.parsed())
    return RunStoreCommand(options.store, options.store_password_file, store_line);

  // Only serving needs the addresses, so they are parsed after the other commands have returned; a
  // bad --control-address does not stop `sessions`. The || ends at the first bad one, so a single
  // message appears.
  if (!ParseAddress(control_address, "--control-address", options.control_address) ||
      !ParseAddress(list_address, "--list-address", options.list_address)) {
    return 1;
  }
  // The option's check allows only 1 to 3, so the cast to a byte loses nothing.
  options.version_verdict = static_cast<std::uint8_t>(verdict);
  options.limits.open_deadline = MillisecondsOf(open_deadline);
  options.relay_timings.http_head = MillisecondsOf(http_head_deadline);
  // An empty path stands for "no admin socket", as PrintServed reads it too. Clearing it last lets
  // --no-admin win even when --admin-socket is also given.
  if (no_admin) options.admin_socket.clear();
  return Serve(options);
}

}  // namespace halyard
