/*
 * Translates a ProxyTarget into GNOME settings and moves them through the gsettings tool, run as a
 * child process. SettingsFor only builds a list; Read and Write run the tool. They share one form
 * of key and of value, so a value that Read returned can be handed to Write later as it is. The
 * class holds no state, so each Read asks the desktop afresh.
 */
#include "control/desktop/gnome_proxy_store.h"

#include <array>
#include <chrono>
#include <sstream>
#include <string_view>

#include "platform/child_process.h"

namespace halyard {

namespace {

constexpr char kTool[] = "gsettings";
constexpr char kSchema[] = "org.gnome.system.proxy";
// gsettings answers at once; a desktop whose settings service hangs must not hang the client.
constexpr std::chrono::milliseconds kToolLimit{5000};

// Knows accepts exactly these keys and Read demands all nine. A key added to SettingsFor has to be
// added here too, or Read drops it and it is never given back.
constexpr std::array<const char*, 9> kKeys = {
    "org.gnome.system.proxy.socks host",   "org.gnome.system.proxy.socks port",
    "org.gnome.system.proxy.http host",    "org.gnome.system.proxy.http port",
    "org.gnome.system.proxy.https host",   "org.gnome.system.proxy.https port",
    "org.gnome.system.proxy ignore-hosts", "org.gnome.system.proxy autoconfig-url",
    "org.gnome.system.proxy mode",
};

// A GVariant string: quoted, with the quote and the backslash escaped.
std::string Quoted(const std::string& text) {
  // For example, it's becomes 'it\'s'.
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "'";
}

// A GVariant list of strings, as gsettings prints one.
std::string QuotedList(std::string_view comma_separated) {
  std::string list = "[";
  std::size_t begin = 0;
  // The comparison is <= so that the text after the last comma is taken even when it is empty.
  // With "a,b" (size 3) begin goes 0, 2, 4 and the result is ['a', 'b']; an empty input gives
  // [''].
  while (begin <= comma_separated.size()) {
    std::size_t end = comma_separated.find(',', begin);
    if (end == std::string_view::npos) end = comma_separated.size();
    if (list.size() > 1) list += ", ";
    list += Quoted(std::string(comma_separated.substr(begin, end - begin)));
    begin = end + 1;
  }
  return list + "]";
}

// The host is a GVariant string and needs quotes; the port is an integer and must go without them.
void AddHostPort(std::vector<DesktopSetting>& settings, const std::string& schema,
                 const std::string& host, std::uint16_t port) {
  settings.push_back({schema + " host", Quoted(host)});
  settings.push_back({schema + " port", std::to_string(port)});
}

}  // namespace

std::vector<DesktopSetting> GnomeProxyStore::SettingsFor(const ProxyTarget& target) const {
  std::vector<DesktopSetting> settings;
  const std::string schema = kSchema;
  // A PAC URL takes precedence over ports. The URL comes before the mode, so the desktop is not
  // switched to a script it does not have yet.
  if (!target.pac_url.empty()) {
    settings.push_back({schema + " autoconfig-url", Quoted(target.pac_url)});
    settings.push_back({schema + " mode", Quoted("auto")});
    return settings;
  }
  if (target.socks_port != 0)
    AddHostPort(settings, schema + ".socks", target.host, target.socks_port);
  // The HTTP port serves both schemes, since HTTPS goes through an HTTP proxy as a tunnel.
  if (target.http_port != 0) {
    AddHostPort(settings, schema + ".http", target.host, target.http_port);
    AddHostPort(settings, schema + ".https", target.host, target.http_port);
  }
  // No PAC URL gets this far, so any() means at least one port is on. With none on, the list stays
  // empty, which asks for no change rather than for mode 'none'.
  if (target.any()) {
    settings.push_back({schema + " ignore-hosts", QuotedList(kDirectHosts)});
    settings.push_back({schema + " mode", Quoted("manual")});
  }
  return settings;
}

bool GnomeProxyStore::Knows(const std::string& key) const {
  for (const char* known : kKeys) {
    if (key == known) return true;
  }
  return false;
}

std::optional<std::map<std::string, std::string>> GnomeProxyStore::Read() {
  if (!ProgramInPath(kTool)) return std::nullopt;
  // The recursive listing also covers the child schemas .socks, .http and .https.
  const ProgramResult listed = RunProgram({kTool, "list-recursively", kSchema}, kToolLimit);
  if (listed.exit_code != 0) return std::nullopt;
  // One line per key: the schema, the key and the value, separated by single spaces (the
  // value may hold spaces of its own).
  std::map<std::string, std::string> values;
  std::istringstream lines(listed.out);
  for (std::string line; std::getline(lines, line);) {
    // Only the first two spaces split the line: "org.gnome.system.proxy.socks port 1080" gives the
    // key "org.gnome.system.proxy.socks port" and the value "1080". A line without a second space
    // is skipped.
    const std::size_t first = line.find(' ');
    const std::size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
    if (second == std::string::npos) continue;
    std::string key = line.substr(0, second);
    if (Knows(key)) values[std::move(key)] = line.substr(second + 1);
  }
  if (values.size() != kKeys.size()) return std::nullopt;  // not the schema we know
  return values;
}

bool GnomeProxyStore::Write(const DesktopSetting& setting) {
  // Undoes the joining of schema and key: the tool wants them as two arguments.
  const std::size_t space = setting.key.find(' ');
  if (space == std::string::npos) return false;
  const ProgramResult set = RunProgram(
      {kTool, "set", setting.key.substr(0, space), setting.key.substr(space + 1), setting.value},
      kToolLimit);
  return set.exit_code == 0;
}

}  // namespace halyard
