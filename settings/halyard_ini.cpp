#include "settings/halyard_ini.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

#include "platform/replacement_file.h"
#include "settings/path_beside.h"

namespace halyard {

namespace {

constexpr mode_t kFileMode = 0600;

// One setting of the file: its key, its value as the file has it, and the reading of a value (false
// for a value it does not know).
struct IniSetting {
  std::string_view key;
  std::string (*write)(const AppConfig&);
  bool (*read)(std::string_view, AppConfig&);
};

std::string Flag(std::uint8_t value) { return value != 0 ? "1" : "0"; }

bool ReadFlag(std::string_view text, std::uint8_t& field) {
  if (text != "0" && text != "1") return false;
  field = text == "1" ? 1 : 0;
  return true;
}

constexpr IniSetting kSettings[] = {
    // 0 and 1 as the two-state switch wrote them (off and the ports), 2 for the PAC script.
    {"system_proxy", [](const AppConfig& r) { return std::to_string(r.system_proxy); },
     [](std::string_view text, AppConfig& r) {
       if (text != "0" && text != "1" && text != "2") return false;
       r.system_proxy = static_cast<std::uint8_t>(text[0] - '0');
       return true;
     }},
    {"route_mode",
     [](const AppConfig& r) {
       return std::string(r.route_mode == kRouteRules ? "rules" : "global");
     },
     [](std::string_view text, AppConfig& r) {
       if (text != "rules" && text != "global") return false;
       r.route_mode = text == "rules" ? kRouteRules : kRouteGlobal;
       return true;
     }},
    {"lan_direct", [](const AppConfig& r) { return Flag(r.lan_direct); },
     [](std::string_view text, AppConfig& r) { return ReadFlag(text, r.lan_direct); }},
    {"local_lookup", [](const AppConfig& r) { return Flag(r.local_lookup); },
     [](std::string_view text, AppConfig& r) { return ReadFlag(text, r.local_lookup); }},
};

const IniSetting* SettingOf(std::string_view key) {
  for (const IniSetting& setting : kSettings) {
    if (setting.key == key) return &setting;
  }
  return nullptr;
}

std::string_view Trimmed(std::string_view text) {
  constexpr std::string_view kBlank = " \t\r";
  const std::size_t first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

// The key of a `key=value` line, empty for any other line.
std::string_view KeyOf(std::string_view line) {
  const std::size_t equals = line.find('=');
  return equals == std::string_view::npos ? std::string_view() : Trimmed(line.substr(0, equals));
}

std::string_view ValueOf(std::string_view line) { return Trimmed(line.substr(line.find('=') + 1)); }

// The file's lines; an empty list for a file that does not exist, nothing when it cannot be
// read.
std::optional<std::vector<std::string>> ReadLines(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return std::vector<std::string>();
    return std::nullopt;
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  if (file.bad()) return std::nullopt;
  return lines;
}

}  // namespace

std::string HalyardIniPath(const std::string& config_path) {
  return PathBeside(config_path, kHalyardIniName);
}

void PresetHalyardIni(AppConfig& record) {
  record.system_proxy = 0;
  record.route_mode = kRouteGlobal;
  record.lan_direct = 1;
  record.local_lookup = 1;
}

bool ReadHalyardIni(const std::string& path, AppConfig& record) {
  const std::optional<std::vector<std::string>> lines = ReadLines(path);
  if (!lines) return false;
  for (const std::string& line : *lines) {
    if (const IniSetting* setting = SettingOf(KeyOf(line))) {
      static_cast<void>(setting->read(ValueOf(line), record));  // an unknown value: as it was
    }
  }
  return true;
}

bool WriteHalyardIni(const std::string& path, const AppConfig& record) {
  const std::optional<std::vector<std::string>> lines = ReadLines(path);
  if (!lines) return false;  // rewriting it would lose what it holds
  auto line_of = [&record](const IniSetting& setting) {
    return std::string(setting.key) + "=" + setting.write(record);
  };
  std::ostringstream text;
  std::vector<std::string_view> written;
  for (const std::string& line : *lines) {
    const IniSetting* setting = SettingOf(KeyOf(line));
    if (setting == nullptr) {
      text << line << '\n';
    } else if (std::find(written.begin(), written.end(), setting->key) == written.end()) {
      text << line_of(*setting) << '\n';  // in its place; a repeat of the key is dropped
      written.push_back(setting->key);
    }
  }
  for (const IniSetting& setting : kSettings) {
    if (std::find(written.begin(), written.end(), setting.key) == written.end()) {
      text << line_of(setting) << '\n';
    }
  }
  ReplacementFile file(path, kFileMode);
  return file.Commit(text.str());
}

}  // namespace halyard
