/*
 * Translates a ProxyTarget into KDE's proxy keys and moves them through the pair of tools the
 * constructor found. That choice is made once; with no complete pair both names stay empty, Read
 * gives nothing and Write fails. Read and Write start one process per key. Announce belongs after
 * a round of writes, so that running programs load the finished settings.
 */
#include "control/desktop/kde_proxy_store.h"

#include <array>
#include <chrono>

#include "platform/child_process.h"

namespace halyard {

namespace {

constexpr char kFile[] = "kioslaverc";
constexpr char kGroup[] = "Proxy Settings";
constexpr char kManualProxy[] = "1";
constexpr char kScriptProxy[] = "2";
constexpr char kScriptKey[] = "Proxy Config Script";
constexpr std::chrono::milliseconds kToolLimit{5000};

constexpr std::array<const char*, 6> kKeys = {"socksProxy", "httpProxy", "httpsProxy",
                                              "NoProxyFor", kScriptKey,  "ProxyType"};

// KDE writes a proxy as the URL of the host, a space and the port.
std::string ProxyUrl(const char* scheme, const std::string& host, std::uint16_t port) {
  return std::string(scheme) + "://" + host + " " + std::to_string(port);
}

}  // namespace

KdeProxyStore::KdeProxyStore() {
  // The version 6 tools are tried first. Reader and writer must both be there, so that the two
  // always come from the same version.
  for (const auto& [reader, writer] :
       {std::pair{"kreadconfig6", "kwriteconfig6"}, std::pair{"kreadconfig5", "kwriteconfig5"}}) {
    if (ProgramInPath(reader) && ProgramInPath(writer)) {
      read_tool_ = reader;
      write_tool_ = writer;
      return;
    }
  }
}

std::vector<DesktopSetting> KdeProxyStore::SettingsFor(const ProxyTarget& target) const {
  std::vector<DesktopSetting> settings;
  // As with manual proxies, the type goes last, once the script it refers to is set.
  if (!target.pac_url.empty()) {
    settings.push_back({kScriptKey, target.pac_url});
    settings.push_back({"ProxyType", kScriptProxy});
    return settings;
  }
  if (target.socks_port != 0) {
    settings.push_back({"socksProxy", ProxyUrl("socks", target.host, target.socks_port)});
  }
  if (target.http_port != 0) {
    settings.push_back({"httpProxy", ProxyUrl("http", target.host, target.http_port)});
    settings.push_back({"httpsProxy", ProxyUrl("http", target.host, target.http_port)});
  }
  // With nothing to point at, the list stays empty and ProxyType is not touched.
  if (target.any()) {
    settings.push_back({"NoProxyFor", kDirectHosts});
    settings.push_back({"ProxyType", kManualProxy});
  }
  return settings;
}

bool KdeProxyStore::Knows(const std::string& key) const {
  for (const char* known : kKeys) {
    if (key == known) return true;
  }
  return false;
}

std::optional<std::map<std::string, std::string>> KdeProxyStore::Read() {
  if (read_tool_.empty()) return std::nullopt;
  std::map<std::string, std::string> values;
  for (const char* key : kKeys) {
    const ProgramResult read =
        RunProgram({read_tool_, "--file", kFile, "--group", kGroup, "--key", key}, kToolLimit);
    // One failed key discards the whole result: left out of the map, it would look like a key with
    // an empty value, and that could be saved as the user's own setting.
    if (read.exit_code != 0) return std::nullopt;
    // The line end belongs to the tool's output. Left on, the value would never equal the one
    // SettingsFor gives, and a later comparison would take it for a change by the user.
    std::string value = read.out;
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
    values[key] = std::move(value);
  }
  return values;
}

bool KdeProxyStore::Write(const DesktopSetting& setting) {
  if (write_tool_.empty()) return false;
  std::vector<std::string> args = {write_tool_, "--file", kFile,      "--group",
                                   kGroup,      "--key",  setting.key};
  // Read reports a missing key as empty, so giving an empty value back means removing the key.
  if (setting.value.empty()) {
    args.push_back("--delete");
  } else {
    args.push_back("--");  // a value may start with a dash
    args.push_back(setting.value);
  }
  return RunProgram(args, kToolLimit).exit_code == 0;
}

void KdeProxyStore::Announce() {
  // The settings are already written by now, so a missing tool or a failed signal is ignored.
  if (!ProgramInPath("dbus-send")) return;
  static_cast<void>(RunProgram({"dbus-send", "--type=signal", "/KIO/Scheduler",
                                "org.kde.KIO.Scheduler.reparseSlaveConfiguration", "string:"},
                               kToolLimit));
}

}  // namespace halyard
