/*
 * Stores the desktop settings the client changed as text, one line of four escaped fields per
 * value. Writing and reading mirror each other: Escaped leaves no raw tab or line end in a field,
 * so reading can split lines at line ends and fields at tabs. An empty path means there is nowhere
 * to save: reading gives no values and writing fails.
 */
#include "control/desktop/saved_proxy_values.h"

#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "platform/replacement_file.h"
#include "settings/path_beside.h"

namespace halyard {

namespace {

constexpr char kFileName[] = "system-proxy.saved";
constexpr mode_t kFileMode = 0600;
constexpr std::size_t kFields = 4;

// Tabs, line ends and backslashes inside a field are written as \t, \n, \r and \\.
std::string Escaped(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    switch (c) {
      // Without the doubling, a backslash followed by a t in a value would come back as a tab.
      case '\\':
        escaped += "\\\\";
        break;
      case '\t':
        escaped += "\\t";
        break;
      case '\n':
        escaped += "\\n";
        break;
      case '\r':
        escaped += "\\r";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

// The fields of one line, unescaped; fewer or more than kFields for a broken line.
std::vector<std::string> Fields(const std::string& line) {
  // Starting with one field, a line with three tabs gives four, and empty fields keep their place.
  std::vector<std::string> fields(1);
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\t') {
      fields.emplace_back();
    } else if (c == '\\' && i + 1 < line.size()) {
      // Any character other than t, n and r stands for itself, which turns a doubled backslash
      // back into one. A lone backslash at the end of the line is kept.
      const char next = line[++i];
      fields.back() += next == 't' ? '\t' : next == 'n' ? '\n' : next == 'r' ? '\r' : next;
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

}  // namespace

std::string SavedProxyValuesPath(const std::string& config_path) {
  if (config_path.empty()) return {};
  return PathBeside(config_path, kFileName);
}

std::vector<SavedProxyValue> ReadSavedProxyValues(const std::string& path) {
  std::vector<SavedProxyValue> values;
  if (path.empty()) return values;
  std::ifstream file(path, std::ios::binary);
  for (std::string line; file && std::getline(file, line);) {
    std::vector<std::string> fields = Fields(line);
    // The last two fields may be empty, as an empty value is a legitimate setting (for KDE, a
    // missing key).
    if (fields.size() != kFields || fields[0].empty() || fields[1].empty()) continue;
    values.push_back(
        {std::move(fields[0]), std::move(fields[1]), std::move(fields[2]), std::move(fields[3])});
  }
  return values;
}

bool WriteSavedProxyValues(const std::string& path, const std::vector<SavedProxyValue>& values) {
  if (path.empty()) return false;
  // A file that is already gone is the result asked for, so ENOENT counts as success.
  if (values.empty()) return ::unlink(path.c_str()) == 0 || errno == ENOENT;
  std::string text;
  for (const SavedProxyValue& value : values) {
    text += Escaped(value.store) + '\t' + Escaped(value.key) + '\t' + Escaped(value.previous) +
            '\t' + Escaped(value.set) + '\n';
  }
  ReplacementFile file(path, kFileMode);
  return file.Commit(text);
}

}  // namespace halyard
