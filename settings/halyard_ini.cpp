#include "settings/halyard_ini.h"

#include <sys/stat.h>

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
constexpr std::string_view kSystemProxyKey = "system_proxy";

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

bool ReadHalyardIni(const std::string& path, AppConfig& record) {
  const std::optional<std::vector<std::string>> lines = ReadLines(path);
  if (!lines) return false;
  for (const std::string& line : *lines) {
    if (KeyOf(line) == kSystemProxyKey) record.system_proxy = ValueOf(line) == "1" ? 1 : 0;
  }
  return true;
}

bool WriteHalyardIni(const std::string& path, const AppConfig& record) {
  const std::optional<std::vector<std::string>> lines = ReadLines(path);
  if (!lines) return false;  // rewriting it would lose what it holds
  const std::string system_proxy_line =
      std::string(kSystemProxyKey) + "=" + (record.system_proxy != 0 ? "1" : "0");
  std::ostringstream text;
  bool written = false;
  for (const std::string& line : *lines) {
    if (KeyOf(line) == kSystemProxyKey) {
      if (!written) text << system_proxy_line << '\n';
      written = true;
    } else {
      text << line << '\n';
    }
  }
  if (!written) text << system_proxy_line << '\n';
  ReplacementFile file(path, kFileMode);
  return file.Commit(text.str());
}

}  // namespace halyard
