/*
 * Shows or changes the routing settings in halyard.ini and explains how a given destination would
 * be routed. Both the display and the test read the settings, build a Router of their own and load
 * the rules before asking it anything, with the router's log lines going to standard output. A
 * change skips the router and only rewrites the fields that were given.
 */
#include "cli/route_commands.h"

#include <charconv>
#include <ctime>
#include <string_view>

#include "cli/console_lines.h"
#include "cli/exit_status.h"
#include "control/forms/settings_save.h"
#include "route/router.h"
#include "settings/halyard_ini.h"

namespace halyard {

namespace {

constexpr std::uint16_t kDefaultPort = 80;

struct Destination {
  std::string host;
  std::uint16_t port = kDefaultPort;
};

// Accepts a whole decimal number from 1 to 65535. "8080x" fails because parsing stops before the
// end of the text, and "65536" parses as unsigned but exceeds the limit.
std::optional<std::uint16_t> PortText(std::string_view text) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value == 0 ||
      value > 0xFFFF) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

// "host", "host:port", "[v6]", "[v6]:port" or a bare IPv6 address.
std::optional<Destination> ParseDestination(std::string_view text) {
  Destination destination;
  // Brackets separate an IPv6 address from its port: "[::1]:443" has its bracket at index 4, which
  // gives the host "::1" and leaves ":443" for the port. Anything but a colon after the bracket is
  // refused.
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    destination.host = std::string(text.substr(1, close - 1));
    const std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      const std::optional<std::uint16_t> port = PortText(rest.substr(1));
      if (!port) return std::nullopt;
      destination.port = *port;
    }
  } else if (const std::size_t colon = text.find(':');
             colon != std::string_view::npos &&
             text.find(':', colon + 1) == std::string_view::npos) {
    // Reached with exactly one colon, so it must divide host and port; "example.com:" is refused
    // for its empty port.
    destination.host = std::string(text.substr(0, colon));
    const std::optional<std::uint16_t> port = PortText(text.substr(colon + 1));
    if (!port) return std::nullopt;
    destination.port = *port;
  } else {
    // No colon, or two and more: the whole text is the host and the port stays 80. A bare
    // "::1:443" is thus read as an address, not as port 443.
    destination.host = std::string(text);
  }
  // Catches "", ":80" and "[]", which pass the branches above without a host.
  if (destination.host.empty()) return std::nullopt;
  return destination;
}

std::string OnOffText(bool on) { return on ? "on" : "off"; }

std::string DateText(std::time_t time) {
  std::tm parts{};
  // The date is given in UTC, so it does not depend on the machine's time zone.
  gmtime_r(&time, &parts);
  char text[32] = {};
  std::strftime(text, sizeof text, "%Y-%m-%d", &parts);
  return text;
}

// The folder's routing settings, as the client reads them at its start.
route::RouterSettings ReadRouterSettings(const ClientFiles& files) {
  AppConfig config;
  PresetHalyardIni(config);
  // A failed read is reported but does not end the command; the router settings are then built
  // from the config as it stands after the presets.
  if (!ReadHalyardIni(HalyardIniPath(files.config_path), config)) {
    PrintLine(kMessageLabel, "读取配置文件失败!");
  }
  return route::RouterSettingsFrom(config, files.folder);
}

// Loads the rules as the client would, printing the load's run-log lines.
void LoadRules(route::Router& router) { static_cast<void>(router.Load()); }

void PrintStatus(const route::RouterStatus& status) {
  // When the rules are neither built in nor from a file, no "rules:" line appears, and the error
  // line below may be the only word on them.
  if (status.built_in) {
    PrintLine("rules: ",
              "built-in (no rules file), " + std::to_string(status.rule_count) + " rules");
  } else if (!status.rules_file.empty()) {
    PrintLine("rules: ", status.rules_file + ", " + std::to_string(status.rule_count) + " rules");
  }
  if (!status.last_error.empty()) PrintLine("rules error: ", status.last_error);
  PrintLine("country database: ",
            status.database_path.empty()
                ? std::string("none")
                : status.database_path + " (" + DateText(status.database_created) + ")");
  // Covers the case where rules mode is set but the router acts as global; in plain global mode
  // the line would say nothing new.
  if (status.rules_mode && !status.rules_in_force) {
    PrintLine("in force: ", "global, since " + status.why_global);
  }
}

}  // namespace

int ChangeRouting(const ClientFiles& files, const RouteChange& change) {
  // No field set means a request to look, not to change, so nothing is written on this path.
  if (!change.rules_mode && !change.lan_direct && !change.local_lookup) {
    const route::RouterSettings settings = ReadRouterSettings(files);
    PrintLine("mode: ", settings.rules_mode ? "rules (规则分流)" : "global (全局代理)");
    PrintLine("lan_direct: ", OnOffText(settings.lan_direct));
    PrintLine("local_lookup: ", OnOffText(settings.local_lookup));
    route::Router router(settings, [](const std::string& line) { PrintLine(kLogLabel, line); });
    // Has to come before Status(), which reports the outcome of the load.
    LoadRules(router);
    PrintStatus(router.Status());
    return kExitDone;
  }
  const bool written = StoreHalyardIniSettings(files, [&change](AppConfig& record) {
    // Only the given fields are assigned, so `--lan-direct off` leaves the stored mode and
    // local_lookup as the record has them.
    if (change.rules_mode) record.route_mode = *change.rules_mode ? kRouteRules : kRouteGlobal;
    if (change.lan_direct) record.lan_direct = *change.lan_direct ? 1 : 0;
    if (change.local_lookup) record.local_lookup = *change.local_lookup ? 1 : 0;
  });
  if (!written) {
    PrintLine(kMessageLabel, "保存配置信息失败!");
    return kExitRefused;
  }
  return kExitDone;
}

int TestRoute(const ClientFiles& files, const std::string& destination_text) {
  const std::optional<Destination> destination = ParseDestination(destination_text);
  if (!destination) {
    PrintLine(kMessageLabel, "not a destination: " + destination_text + " (HOST or HOST:PORT)");
    return kExitRefused;
  }
  route::RouterSettings settings = ReadRouterSettings(files);
  // Remembered before the next line overwrites the mode, so that the output can still say that the
  // real setting is global.
  const bool global = !settings.rules_mode;
  settings.rules_mode = true;  // in 全局代理 too, show what the rules would do
  route::Router router(settings, [](const std::string& line) { PrintLine(kLogLabel, line); });
  LoadRules(router);
  const route::RouterStatus status = router.Status();
  if (global) {
    PrintLine("mode: ",
              "global (全局代理): every connection goes through the proxy; the rules "
              "would route it as follows");
  } else if (!status.rules_in_force) {
    PrintLine("mode: ", "rules (规则分流), acting as global since " + status.why_global);
  }
  // A destination without a port is judged as port 80, which matters for rules that look at the
  // port.
  const route::Verdict verdict = router.Decide(destination->host, destination->port);
  PrintLine("route: ", route::RouteName(verdict.route));
  // The verdict's file and line are added when it has a file. Otherwise "(built-in)" marks a rule
  // of the built-in set, except for "LAN" and "global", which are printed bare.
  std::string rule = verdict.rule;
  if (!verdict.file.empty())
    rule += " (" + verdict.file + " line " + std::to_string(verdict.line) + ")";
  else if (status.built_in && verdict.rule != "LAN" && verdict.rule != "global")
    rule += " (built-in)";
  PrintLine("rule: ", rule);
  if (!verdict.addresses.empty()) {
    std::string addresses;
    for (const std::string& address : verdict.addresses) {
      addresses += (addresses.empty() ? "" : " ") + address;
    }
    PrintLine("addresses: ", addresses);
  }
  return kExitDone;
}

}  // namespace halyard
