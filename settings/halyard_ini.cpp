#include "settings/halyard_ini.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>
#include <utility>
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
    {"notifications", [](const AppConfig& r) { return Flag(r.notifications); },
     [](std::string_view text, AppConfig& r) { return ReadFlag(text, r.notifications); }},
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

// Writes `values` (key, value) into the file: each in the place of its key's first line (a
// repeat of the key is dropped), the others at the end; every other line kept as it stands.
bool WriteLines(const std::string& path,
                const std::vector<std::pair<std::string, std::string>>& values) {
  const std::optional<std::vector<std::string>> lines = ReadLines(path);
  if (!lines) return false;  // rewriting it would lose what it holds
  auto value_of = [&values](std::string_view key) -> const std::string* {
    for (const auto& [known, value] : values) {
      if (known == key) return &value;
    }
    return nullptr;
  };
  std::ostringstream text;
  std::vector<std::string_view> written;
  for (const std::string& line : *lines) {
    const std::string_view key = KeyOf(line);
    const std::string* value = key.empty() ? nullptr : value_of(key);
    if (value == nullptr) {
      text << line << '\n';
    } else if (std::find(written.begin(), written.end(), key) == written.end()) {
      text << key << '=' << *value << '\n';
      written.push_back(key);
    }
  }
  for (const auto& [key, value] : values) {
    if (std::find(written.begin(), written.end(), key) == written.end()) {
      text << key << '=' << value << '\n';
    }
  }
  ReplacementFile file(path, kFileMode);
  return file.Commit(text.str());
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
  record.notifications = 1;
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
  std::vector<std::pair<std::string, std::string>> values;
  for (const IniSetting& setting : kSettings) {
    values.emplace_back(setting.key, setting.write(record));
  }
  return WriteLines(path, values);
}

std::optional<std::string> ReadHalyardIniValue(const std::string& path, std::string_view key) {
  const std::optional<std::vector<std::string>> lines = ReadLines(path);
  if (!lines) return std::nullopt;
  for (const std::string& line : *lines) {
    if (KeyOf(line) == key) return std::string(ValueOf(line));
  }
  return std::nullopt;
}

bool WriteHalyardIniValue(const std::string& path, std::string_view key, std::string_view value) {
  return WriteLines(path, {{std::string(key), std::string(value)}});
}

}  // namespace halyard
