#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace halyard::route {

// What tells a changed file from the one read before: a file replaced by a rename gets a new
// inode, one written in place a new time or size.
struct FileStamp {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modified_ns = 0;

  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

FileStamp StampOf(const std::string& path);

}  // namespace halyard::route
