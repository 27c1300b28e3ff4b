/*
 * Settles which folder the client keeps its files in and makes it ready for use.
 * PrepareClientFolder resolves the chosen or default folder, creates it, fills gaps from the
 * system's data folders and returns either the file paths or a message. The folder has to exist
 * before the copying starts, so that order is fixed. ClaimClientFolder then takes those file paths
 * and claims the folder through a lock file inside it.
 */
#include "control/desktop/client_folder.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/replacement_file.h"
#include "platform/user_folders.h"
#include "route/router.h"
#include "settings/halyard_ini.h"

namespace halyard {

namespace {

constexpr char kLockFileName[] = "halyard.lock";
// Each name is looked up unchanged in a data folder's halyard/ and in the client's folder.
constexpr const char* kProvidedFiles[] = {"config.ini", "server.dat", kHalyardIniName,
                                          route::kRulesFileName};

// Normalising works on the text alone: "/a/b/../c" becomes "/a/c" without any symbolic link being
// followed. An empty path means failure.
std::filesystem::path Absolute(const std::string& folder) {
  std::error_code error;
  std::filesystem::path path = std::filesystem::absolute(folder, error);
  if (error) return {};
  return path.lexically_normal();
}

// Uses lstat, so a dangling link counts as present, and so does a name that cannot be examined for
// a reason other than ENOENT. When in doubt, nothing is copied over the user's file.
bool Exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 || errno != ENOENT;
}

// An empty file gives an empty string, which still counts as found; a folder or a device gives
// nothing.
std::optional<std::string> ReadRegularFile(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

void CopyProviderDefaults(const std::string& folder) {
  for (const char* name : kProvidedFiles) {
    if (Exists(folder + "/" + name)) continue;
    for (const std::string& data_folder : SystemDataFolders()) {
      // The first data folder with a readable copy wins; an unreadable one passes the search on to
      // the next.
      const std::optional<std::string> bytes = ReadRegularFile(data_folder + "/halyard/" + name);
      if (!bytes) continue;
      // A failed copy leaves the file missing: the client then starts as on a fresh folder.
      ReplacementFile(folder + "/" + name, 0600).CommitNew(*bytes);
      break;
    }
  }
}

}  // namespace

std::string DefaultClientFolder() {
  const std::string config_home = UserConfigHome();
  if (config_home.empty()) return {};
  return (std::filesystem::path(config_home) / "halyard").lexically_normal().string();
}

bool IsDefaultClientFolder(const std::string& folder) {
  const std::string own = DefaultClientFolder();
  // Without a home there is no own folder, so nothing can match it.
  if (own.empty()) return false;
  const std::filesystem::path path = Absolute(folder);
  // "dir/" and "dir" are one folder.
  return !path.empty() && (path / "").lexically_normal() == (Absolute(own) / "").lexically_normal();
}

PreparedFolder PrepareClientFolder(const std::string& chosen) {
  PreparedFolder prepared;
  std::string folder;
  if (chosen.empty()) {
    folder = DefaultClientFolder();
    if (folder.empty()) {
      prepared.problem = "no folder for the settings: neither XDG_CONFIG_HOME nor HOME is set";
      return prepared;
    }
  } else {
    folder = Absolute(chosen).string();
    if (folder.empty()) {
      prepared.problem = "the folder " + chosen + " cannot be found";
      return prepared;
    }
  }
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  // By now "/srv/x/" has become "/srv/x", while the root "/" is left as it is.
  if (!MakeFolders(folder)) {
    prepared.problem = "the folder " + folder + " cannot be made or is not a folder";
    return prepared;
  }
  CopyProviderDefaults(folder);
  prepared.files = ClientFilesIn(folder);
  return prepared;
}

InstanceClaim ClaimClientFolder(const ClientFiles& files) {
  return ClaimSingleInstance((std::filesystem::path(files.folder) / kLockFileName).string());
}

}  // namespace halyard
