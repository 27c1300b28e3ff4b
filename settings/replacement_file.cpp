/*
 * Builds the new content in a temporary file in the target's directory, so the closing rename
 * stays within one file system and replaces the target in one step. The constructor opens it,
 * Commit fills and renames it, and the destructor removes whatever was not renamed. An fd_ of -1
 * makes Commit fail at once.
 */
#include "settings/replacement_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace halyard {

ReplacementFile::ReplacementFile(const std::string& path, mode_t mode) : path_(path) {
  std::string name = path + ".tmp-XXXXXX";
  fd_ = ::mkostemp(name.data(), O_CLOEXEC);  // the template is edited in place
  if (fd_ < 0) return;
  temp_path_ = name;
  if (::fchmod(fd_, mode) != 0) {
    ::close(fd_);
    fd_ = -1;
    ::unlink(temp_path_.c_str());
    temp_path_.clear();
  }
}

ReplacementFile::~ReplacementFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!temp_path_.empty()) ::unlink(temp_path_.c_str());
}

bool ReplacementFile::Commit(std::string_view bytes) {
  if (fd_ < 0) return false;
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  // The data is flushed before the rename can expose it; close runs even after a failed fsync.
  const bool synced = ::fsync(fd_) == 0;
  const bool closed = ::close(fd_) == 0;
  fd_ = -1;
  if (!synced || !closed || ::rename(temp_path_.c_str(), path_.c_str()) != 0) return false;
  temp_path_.clear();
  return true;
}

}  // namespace halyard
