/*
 * Wakes a poll() from another thread through an eventfd counter: Notify adds one, which keeps the
 * descriptor readable until Clear reads the counter back to zero. WaitForInputOrWake polls the
 * caller's descriptor beside it and leaves the counter alone, so later waits end at once too until
 * Clear runs.
 */
#include "server/wake_signal.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>

namespace halyard {

WakeSignal::WakeSignal() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WakeSignal::~WakeSignal() {
  if (fd_ >= 0) ::close(fd_);
}

void WakeSignal::Notify() {
  std::uint64_t one = 1;
  // A full counter already wakes every waiter, so a failed write loses nothing.
  [[maybe_unused]] ssize_t written = ::write(fd_, &one, sizeof(one));
}

void WakeSignal::Clear() {
  std::uint64_t count = 0;
  [[maybe_unused]] ssize_t read_bytes = ::read(fd_, &count, sizeof(count));
}

InputWait WaitForInputOrWake(int fd, const WakeSignal& wake, std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::max(timeout, std::chrono::milliseconds{0});
  pollfd entries[2] = {{fd, POLLIN, 0}, {wake.fd(), POLLIN, 0}};
  for (;;) {
    // Rounded up, so 0.4 ms left becomes a 1 ms wait instead of a busy loop of zero timeouts.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    int wait_ms = static_cast<int>(std::clamp<decltype(left)>(left, 0, INT_MAX));
    entries[0].revents = entries[1].revents = 0;
    int ready = ::poll(entries, 2, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return InputWait::kError;
    }
    // Tested first, since a closed descriptor would otherwise pass for input below.
    if ((entries[0].revents | entries[1].revents) & POLLNVAL) return InputWait::kError;
    if (entries[0].revents != 0) return InputWait::kInput;
    if (entries[1].revents != 0) return InputWait::kWake;
    if (Clock::now() >= deadline) return InputWait::kTimeout;
  }
}

}  // namespace halyard
