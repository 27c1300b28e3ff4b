/*
 * Looks up configuration and data folders in the environment, accepting only absolute paths there
 * so that the working directory has no say, and creates folder paths level by level.
 */
#include "platform/user_folders.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace halyard {

std::string UserConfigHome() {
  const char* config_home = std::getenv("XDG_CONFIG_HOME");
  if (config_home != nullptr && config_home[0] == '/') return config_home;
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.config";
  return {};
}

std::vector<std::string> SystemDataFolders() {
  std::vector<std::string> folders;
  const char* listed = std::getenv("XDG_DATA_DIRS");
  const std::string text = listed != nullptr ? listed : "";
  std::size_t begin = 0;
  while (begin <= text.size()) {
    // The last entry has no colon after it, so the search result is capped at the text's size;
    // begin then passes the size and ends the loop.
    const std::size_t end = std::min(text.find(':', begin), text.size());
    const std::string entry = text.substr(begin, end - begin);
    // Relative entries are ignored, as the base directory rules ask.
    if (!entry.empty() && entry[0] == '/') folders.push_back(entry);
    begin = end + 1;
  }
  if (folders.empty()) folders = {"/usr/local/share", "/usr/share"};
  return folders;
}

bool MakeFolders(const std::string& path) {
  if (path.empty()) return false;
  // Searching from 1 skips a leading slash: "/a/b" makes "/a", then "/a/b" once slash is npos.
  for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string prefix = path.substr(0, slash);
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) break;
  }
  // EEXIST also covers a plain file of that name, so this check decides.
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace halyard
