#pragma once

#include <optional>
#include <string>

namespace halyard {

// Proof that this is the only running copy: an exclusive flock on a lock file, held for as
// long as the object lives.
class SingleInstance {
 public:
  // Opens (creating it with mode 0600) and locks `lock_path`; nothing when another holder has
  // it locked or the file cannot be opened.
  static std::optional<SingleInstance> Acquire(const std::string& lock_path);
  // "<name>.lock" in $XDG_RUNTIME_DIR, or else in /tmp/halyard-<uid>/ (made with mode 0700).
  static std::string RuntimeLockPath(const std::string& name);

  SingleInstance(SingleInstance&& other) noexcept;
  SingleInstance& operator=(SingleInstance&& other) noexcept;
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;
  ~SingleInstance();

 private:
  explicit SingleInstance(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace halyard
