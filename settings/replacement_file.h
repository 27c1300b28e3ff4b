#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace halyard {

// A new file content made under a temporary name beside `path` and renamed over `path` by
// Commit(), so that a crash or a failed write never leaves half a file. Without a
// successful Commit() the temporary file is removed and `path` stays as it was.
class ReplacementFile {
 public:
  ReplacementFile(const std::string& path, mode_t mode);
  ~ReplacementFile();
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  bool is_open() const { return fd_ >= 0; }
  bool Commit(std::string_view bytes);

 private:
  std::string path_;
  std::string temp_path_;
  int fd_ = -1;
};

}  // namespace halyard
