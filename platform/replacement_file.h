#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace halyard {

// A new file content made under a temporary name beside `path` and moved into place by a
// commit, so that a crash or a failed write never leaves half a file. Without a successful
// commit the temporary file is removed and `path` stays as it was.
class ReplacementFile {
 public:
  ReplacementFile(const std::string& path, mode_t mode);
  ~ReplacementFile();
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  bool is_open() const { return fd_ >= 0; }
  // Writes `bytes` and renames the file over `path`.
  bool Commit(std::string_view bytes);
  // Writes `bytes` and links the file in as `path` only when nothing is there yet, so a file
  // another process made in the meantime is never replaced.
  bool CommitNew(std::string_view bytes);

 private:
  bool WriteAndClose(std::string_view bytes);

  std::string path_;
  std::string temp_path_;
  int fd_ = -1;
};

}  // namespace halyard
