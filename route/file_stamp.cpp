/*
 * Takes a file's identity, size and time from one stat call; a failed call gives the stamp of an
 * absent file.
 */
#include "route/file_stamp.h"

#include <sys/stat.h>

namespace halyard::route {

FileStamp StampOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return FileStamp{};
  constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;
  return FileStamp{true, info.st_dev, info.st_ino, info.st_size,
                   info.st_mtim.tv_sec * kNanosecondsPerSecond + info.st_mtim.tv_nsec};
}

}  // namespace halyard::route
