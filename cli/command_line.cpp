/*
 * Declares the command line with CLI11, parses it and turns the outcome into one call that does
 * the work. Each option is bound to a local variable that the parse fills in, and the kept Option
 * pointers later tell an option left out from one that was given. After the parse, either no
 * subcommand was named and the headless client runs, or the folder is prepared, a damaged
 * config.ini is dealt with and the parsed subcommand is dispatched. Declaration, parse and
 * dispatch must stay in this order, because the variables hold only their defaults until the parse
 * has run.
 */
#include "cli/command_line.h"

#include <CLI/CLI.hpp>
#include <optional>
#include <string>

#include "cli/console_lines.h"
#include "cli/env_command.h"
#include "cli/exit_status.h"
#include "cli/headless_client.h"
#include "cli/route_commands.h"
#include "cli/server_commands.h"
#include "cli/settings_commands.h"
#include "cli/usage_commands.h"
#include "control/client_startup.h"
#include "control/desktop/client_folder.h"
#include "settings/app_config.h"
#include "tunnel/test_timings.h"

namespace halyard {

namespace {

constexpr char kDescription[] =
    "halyard-cli: the Halyard client without a window.\n"
    "With no subcommand it runs in its folder as the window does at launch: it reads\n"
    "config.ini (writing a fresh one when there is none) and server.dat there, logs the account\n"
    "in to the chosen server at once and, while logged in, serves the local SOCKS5 and HTTP\n"
    "proxy ports. Every status text, message, run-log line and notice is one line on standard\n"
    "output. When the password is not remembered it asks for the account and password on the\n"
    "terminal. SIGINT or SIGTERM log out, wait a second and end it. One client, window or\n"
    "headless, runs per folder.\n"
    "The subcommands do what the settings dialog does, in the same folder, with its checks\n"
    "and messages; settings take effect at the next start.\n"
    "The folder is $XDG_CONFIG_HOME/halyard (~/.config/halyard), made on first use, or the one\n"
    "--folder names; a config.ini or server.dat it lacks is copied from halyard/ under\n"
    "$XDG_DATA_DIRS when a package ships one.";

constexpr char kFooter[] =
    "\nExit status: 0 ended by SIGINT/SIGTERM, or the subcommand done; 1 refused (the message\n"
    "says why), or the service stopped with nothing to start it again; 2 no terminal to ask for\n"
    "the account and password on; 3 another client runs in this folder, or the folder cannot\n"
    "be used.";

// An absent option gives nullopt rather than false, so `--lan-direct off` differs from no option
// at all; ChangeRouting, for one, writes only the fields that hold a value.
std::optional<bool> OnOff(const CLI::Option* option, const std::string& value) {
  if (option->count() == 0) return std::nullopt;
  return value == "on";
}

// "on" is the two-state switch's word for the ports.
std::optional<std::uint8_t> SystemProxyMode(const CLI::Option* option, const std::string& value) {
  if (option->count() == 0) return std::nullopt;
  if (value == "off") return kSystemProxyOff;
  // "manual" and "on" both end here as kSystemProxyManual. That holds because the option's
  // IsMember check admits four words only; a new word added there without a branch here would
  // silently mean manual.
  return value == "auto" ? kSystemProxyAuto : kSystemProxyManual;
}

// Tests the count and not the text, so an option given with an empty text still counts as given.
std::optional<std::string> Given(const CLI::Option* option, const std::string& value) {
  if (option->count() == 0) return std::nullopt;
  return value;
}

}  // namespace

int RunCliCommandLine(int argc, char** argv) {
  // Stands first so that it has run on every path below, the headless client and the subcommands
  // alike.
  ApplyTestTimingsFromEnvironment();

  CLI::App app{kDescription, "halyard-cli"};
  app.footer(kFooter);
  app.set_version_flag("--version", std::string("halyard-cli ") + ProjectVersion(),
                       "print the version and end");
  // Zero must be allowed because a bare command line runs the client. The upper limit of one lets
  // the dispatch below stop at the first parsed command.
  app.require_subcommand(0, 1);
  // The range check applies only to a value the user typed, so 0 remains possible as "not given";
  // FiguresPrinter then starts no timer.
  int figures_seconds = 0;
  app.add_option("--figures", figures_seconds,
                 "while serving, print every N seconds a line \"figures: \" with the speeds, the "
                 "byte totals and the connection counts")
      ->check(CLI::Range(1, 86400));

  CLI::App* servers = app.add_subcommand("servers", "list the proxy servers of server.dat");
  bool refresh = false;
  servers->add_flag("--refresh", refresh,
                    "download the list once from the list server config.ini names and store it "
                    "as server.dat (the file must exist); exit status 0 only when a list was "
                    "stored");

  bool ping = false;
  servers->add_flag("--ping", ping,
                    "measure each server's latency: the time a TCP connect to its port takes "
                    "(nothing is sent); \"超时\" when it does not answer within 3 seconds");

  CLI::App* choose = app.add_subcommand("choose", "choose the proxy server to log in to");
  int server_id = 0;
  choose->add_option("id", server_id, "the server's number, as `servers` lists it")
      ->required()
      ->check(CLI::Range(0, 65535));

  CLI::App* account =
      app.add_subcommand("account", "set the account name, the password and the login flags");
  // The name is a positional without required(), so `account --auto-login on` is valid and leaves
  // change.name empty.
  std::string name;
  const CLI::Option* name_option =
      account->add_option("name", name, "account name (at most 16 ASCII characters)");
  bool password_terminal = false;
  bool password_stdin = false;
  CLI::Option* terminal_option = account->add_flag(
      "--password", password_terminal,
      "ask for a new password on the terminal, without echo (kept only when it is remembered)");
  CLI::Option* stdin_option =
      account->add_flag("--password-stdin", password_stdin,
                        "read a new password from the first line of standard input");
  // Both flags end in the one field change.password. Without the exclusion, giving both would let
  // --password-stdin win, since it is assigned last.
  terminal_option->excludes(stdin_option);
  // Shared by the account and route switches. OnOff depends on it: it reads each word other than
  // "on" as false, so a typing error must fail in the parse.
  const auto on_off = CLI::IsMember({"on", "off"});
  std::string remember, auto_login, start_mini, auto_conn;
  const CLI::Option* remember_option =
      account->add_option("--remember-password", remember, "remember the password (on/off)")
          ->check(on_off);
  const CLI::Option* auto_login_option =
      account->add_option("--auto-login", auto_login, "log in when the window starts (on/off)")
          ->check(on_off);
  const CLI::Option* start_mini_option =
      account->add_option("--start-mini", start_mini, "start the window hidden (on/off)")
          ->check(on_off);
  const CLI::Option* auto_conn_option =
      account->add_option("--auto-conn", auto_conn, "log in again after a lost session (on/off)")
          ->check(on_off);

  CLI::App* network =
      app.add_subcommand("network", "set the local address and ports the proxy ports use");
  // The ports are strings because "on" and "off" are accepted beside numbers. No validator is
  // attached, so ChangeNetwork receives the text as it was typed.
  std::string local_ip, socks_port, http_port;
  const CLI::Option* local_ip_option =
      network->add_option("--local-ip", local_ip, "local IPv4 address to serve on");
  const CLI::Option* socks_option = network->add_option(
      "--socks-port", socks_port, "SOCKS5 port: a number, \"on\" (1080) or \"off\" (no SOCKS5)");
  const CLI::Option* http_option = network->add_option(
      "--http-port", http_port, "HTTP proxy port: a number, \"on\" (8080) or \"off\" (no HTTP)");
  std::string system_proxy;
  const CLI::Option* system_proxy_option =
      network
          ->add_option("--system-proxy", system_proxy,
                       "point the desktop's proxy settings at the ports (manual, or on) or at the "
                       "HTTP port's PAC script (auto) while the service runs, giving the user's "
                       "own back at the stop (off/manual/auto/on)")
          ->check(CLI::IsMember({"off", "manual", "auto", "on"}));

  CLI::App* list_server =
      app.add_subcommand("list-server", "set the list server that `servers --refresh` asks");
  std::string list_address;
  int list_port = 0;
  // Positionals are filled in the order they are declared, so the address has to be added before
  // the port.
  list_server->add_option("address", list_address, "IPv4 address")->required();
  list_server->add_option("port", list_port, "TCP port")->required()->check(CLI::Range(1, 65535));

  CLI::App* route = app.add_subcommand(
      "route",
      "set how connections are routed (halyard.ini); with no option, print the routing settings, "
      "the rules file in force and the country database");
  std::string route_mode, lan_direct, local_lookup;
  const CLI::Option* mode_option =
      route
          ->add_option("--mode", route_mode,
                       "global (全局代理: every connection through the proxy) or rules (规则分流: "
                       "rules.txt in the folder decides)")
          ->check(CLI::IsMember({"rules", "global"}));
  const CLI::Option* lan_option =
      route
          ->add_option("--lan-direct", lan_direct,
                       "in rules mode, the LAN, localhost, .local and .lan names and single-label "
                       "names go direct before any rule (on/off)")
          ->check(on_off);
  const CLI::Option* lookup_option =
      route
          ->add_option("--local-lookup", local_lookup,
                       "in rules mode, look a name up here when an IP rule without no-resolve "
                       "meets it; a name that no such rule meets is never looked up here (on/off)")
          ->check(on_off);
  // `route` is complete without `test`, since it prints or changes the settings itself, so its
  // subcommand is optional.
  route->require_subcommand(0, 1);
  CLI::App* route_test = route->add_subcommand(
      "test",
      "print the route of a destination and the rule (file and line) that decided it, "
      "without connecting");
  std::string destination;
  route_test->add_option("destination", destination, "HOST or HOST:PORT")->required();

  CLI::App* usage = app.add_subcommand(
      "usage", "print the usage history: bytes per day of the last 30 days, or per month");
  bool usage_days = false;
  bool usage_months = false;
  bool usage_sites = false;
  // The option is kept only so that --month can exclude it. The dispatch looks at usage_months
  // alone: --day and no flag both give kDays.
  CLI::Option* usage_day =
      usage->add_flag("--day", usage_days, "per day, the last 30 days (the default)");
  usage->add_flag("--month", usage_months, "per month, this year")->excludes(usage_day);
  usage->add_flag("--sites", usage_sites, "the largest sites of those days or months instead");
  CLI::App* show = app.add_subcommand("show", "print the settings of config.ini");
  CLI::App* env = app.add_subcommand(
      "env", "print the shell exports that point programs at the proxy ports (for eval)");

  // Stays empty without --folder, which selects the user's own folder.
  std::string folder;
  constexpr char kFolderHelp[] =
      "the folder of config.ini and server.dat (default $XDG_CONFIG_HOME/halyard)";
  app.add_option("--folder", folder, kFolderHelp);
  // The same variable is bound at the top level and in these commands, so `--folder X show` and
  // `show --folder X` have the same effect. `route test` needs its own entry because a nested
  // subcommand does not take over its parent's options.
  for (CLI::App* command :
       {servers, choose, account, network, list_server, show, route, route_test, usage}) {
    command->add_option("--folder", folder, kFolderHelp);
  }

  // CLI11 throws for --help and --version too. app.exit prints the fitting text and returns 0 for
  // those two and a nonzero code for a real error. No folder has been touched by then.
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    return app.exit(error);
  }

  // Comes before the folder is prepared, because RunHeadlessClient prepares it itself, claims it
  // and has its own exit status for a failure. Subcommands go on below without a ClaimClientFolder
  // call here.
  if (app.get_subcommands().empty()) {
    return RunHeadlessClient(folder, std::chrono::seconds(figures_seconds));
  }

  const PreparedFolder prepared = PrepareClientFolder(folder);
  if (!prepared.files) {
    PrintLine(kMessageLabel, prepared.problem);
    return kExitRefused;
  }
  // Refers into `prepared`, which therefore has to live until the command returns.
  const ClientFiles& files = *prepared.files;
  // Done before a command reads config.ini. The text goes to standard error because `env` has its
  // standard output evaluated by a shell, and the command still runs afterwards.
  if (const std::optional<std::string> damaged = SetAsideDamagedConfig(files.config_path)) {
    PrintErrorLine(kMessageLabel, *damaged);
  }
  if (servers->parsed()) return refresh ? RefreshServers(files, ping) : ListServers(files, ping);
  // The Range check in the parse makes the cast lossless: 65535 still fits, while 65536 would wrap
  // to 0 but never gets this far.
  if (choose->parsed()) return ChooseServer(files, static_cast<std::uint16_t>(server_id));
  if (account->parsed()) {
    AccountChange change;
    // Fields whose options were left out stay empty here, so ChangeAccount can tell "set to off"
    // from "not mentioned".
    change.name = Given(name_option, name);
    if (password_terminal) change.password = PasswordSource::kTerminal;
    if (password_stdin) change.password = PasswordSource::kStandardInput;
    change.remember_password = OnOff(remember_option, remember);
    change.auto_login = OnOff(auto_login_option, auto_login);
    change.start_mini = OnOff(start_mini_option, start_mini);
    change.auto_conn = OnOff(auto_conn_option, auto_conn);
    return ChangeAccount(files, change);
  }
  if (network->parsed()) {
    return ChangeNetwork(
        files, NetworkChange{Given(local_ip_option, local_ip), Given(socks_option, socks_port),
                             Given(http_option, http_port),
                             SystemProxyMode(system_proxy_option, system_proxy)});
  }
  if (list_server->parsed()) {
    return SetListServer(files, list_address, static_cast<std::uint16_t>(list_port));
  }
  // Must be tested before `route`: for `route test HOST` both count as parsed, and the other order
  // would land in ChangeRouting, which prints the settings when no option is given.
  if (route_test->parsed()) return TestRoute(files, destination);
  if (route->parsed()) {
    RouteChange change;
    // The two words become a bool: "rules" is true and "global" is false. With no --mode the field
    // stays empty, and when all three fields are empty ChangeRouting prints instead of writing.
    if (const std::optional<std::string> mode = Given(mode_option, route_mode)) {
      change.rules_mode = *mode == "rules";
    }
    change.lan_direct = OnOff(lan_option, lan_direct);
    change.local_lookup = OnOff(lookup_option, local_lookup);
    return ChangeRouting(files, change);
  }
  if (usage->parsed()) {
    return PrintUsage(files, usage_months ? UsageSpan::kMonths : UsageSpan::kDays, usage_sites);
  }
  if (show->parsed()) return ShowSettings(files);
  if (env->parsed()) return PrintProxyExports(files);
  // Reached only when a subcommand has no branch above; one that is declared but not dispatched
  // ends here with status 1 and no message.
  return kExitRefused;
}

}  // namespace halyard
