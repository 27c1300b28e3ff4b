#pragma once

#include <string>

#include "settings/app_config.h"

namespace halyard {

// halyard.ini, beside config.ini: the settings whose keys config.ini's fixed lines have no room
// for, so that config.ini stays as every client of the service reads it. One `key=value` a
// line, UTF-8; lines it does not know are kept as they stand when it is written.
inline constexpr char kHalyardIniName[] = "halyard.ini";

// The path of halyard.ini in the folder of the config.ini at `config_path`.
std::string HalyardIniPath(const std::string& config_path);

// Gives `record`'s halyard.ini settings the values they have with no file: no system proxy,
// 全局代理, LAN direct and local lookups on.
void PresetHalyardIni(AppConfig& record);

// Reads the file's settings into `record`; a key the file lacks or a value it does not
// know (or a file that does not exist) leaves its field as it is. False when the file exists and
// cannot be read.
bool ReadHalyardIni(const std::string& path, AppConfig& record);

// Writes the settings of `record` (write and rename), keeping the file's other lines.
bool WriteHalyardIni(const std::string& path, const AppConfig& record);

}  // namespace halyard
