#include "platform/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>

namespace halyard {

std::optional<SingleInstance> SingleInstance::Acquire(const std::string& lock_path) {
  // O_NOFOLLOW: a lock file planted as a symbolic link is refused rather than followed.
  int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::nullopt;
  SingleInstance instance(fd);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return std::nullopt;
  return instance;
}

std::string SingleInstance::RuntimeLockPath(const std::string& name) {
  const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
  std::string dir;
  if (runtime_dir != nullptr && runtime_dir[0] != '\0') {
    dir = runtime_dir;
  } else {
    dir = "/tmp/halyard-" + std::to_string(::getuid());
    ::mkdir(dir.c_str(), 0700);  // already there is fine
  }
  return dir + "/" + name + ".lock";
}

SingleInstance::SingleInstance(SingleInstance&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)) {}

SingleInstance& SingleInstance::operator=(SingleInstance&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

SingleInstance::~SingleInstance() {
  if (fd_ >= 0) ::close(fd_);  // closing the descriptor releases the lock
}

}  // namespace halyard
