#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "settings/app_config.h"

namespace halyard {

// halyard.ini, beside config.ini: the settings whose keys config.ini's fixed lines have no room
// for, so that config.ini stays as every client of the service reads it. One `key=value` a
// line, UTF-8; lines it does not know are kept as they stand when it is written.
inline constexpr char kHalyardIniName[] = "halyard.ini";

// The path of halyard.ini in the folder of the config.ini at `config_path`.
std::string HalyardIniPath(const std::string& config_path);

// Gives `record`'s halyard.ini settings the values they have with no file: no system proxy,
// 全局代理, LAN direct and local lookups on, notifications on.
void PresetHalyardIni(AppConfig& record);

// Reads the file's settings into `record`; a key the file lacks or a value it does not
// know (or a file that does not exist) leaves its field as it is. False when the file exists and
// cannot be read.
bool ReadHalyardIni(const std::string& path, AppConfig& record);

// Writes the settings of `record` (write and rename), keeping the file's other lines.
bool WriteHalyardIni(const std::string& path, const AppConfig& record);

// The file's lines that are not settings of the record: the provider's (kSiteUrlKey) and the
// client's own bookkeeping (what notices were shown). Reading gives the key's value, nothing
// when the file or the key is missing or the file cannot be read; writing sets one key, keeping
// every other line.
std::optional<std::string> ReadHalyardIniValue(const std::string& path, std::string_view key);
bool WriteHalyardIniValue(const std::string& path, std::string_view key, std::string_view value);

// The provider's web site, opened by the links of the about page, the login dialog and the
// settings dialog; none are shown while it is empty (the default).
inline constexpr char kSiteUrlKey[] = "site_url";

}  // namespace halyard
