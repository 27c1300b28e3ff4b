#include "platform/wake_flag.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include "platform/ignore_result.h"

namespace halyard {

WakeFlag::WakeFlag() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WakeFlag::~WakeFlag() {
  if (fd_ >= 0) ::close(fd_);
}

void WakeFlag::Raise() {
  if (fd_ < 0) return;
  const std::uint64_t one = 1;
  // Only fails when the counter is about to overflow: the flag is raised either way.
  IgnoreResult(::write(fd_, &one, sizeof(one)));
}

void WakeFlag::Clear() {
  if (fd_ < 0) return;
  std::uint64_t count = 0;
  IgnoreResult(::read(fd_, &count, sizeof(count)));  // empties the counter, never blocks
}

bool WakeFlag::raised() const {
  if (fd_ < 0) return false;
  pollfd entry{fd_, POLLIN, 0};
  return ::poll(&entry, 1, 0) == 1;
}

}  // namespace halyard
