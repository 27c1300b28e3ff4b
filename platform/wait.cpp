#include "platform/wait.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace halyard {

namespace {

int PollMilliseconds(std::chrono::steady_clock::duration remaining) {
  using std::chrono::milliseconds;
  // Round up so that a wait never ends before its time.
  auto ms = std::chrono::ceil<milliseconds>(remaining).count();
  return static_cast<int>(std::clamp<decltype(ms)>(ms, 0, INT_MAX));
}

}  // namespace

WaitResult WaitForEvents(int fd, short poll_events, std::chrono::milliseconds timeout) {
  if (fd < 0) {
    errno = EBADF;
    return WaitResult::kError;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::max(timeout, {});
  pollfd entry{fd, poll_events, 0};
  for (;;) {
    entry.revents = 0;
    int ready = ::poll(&entry, 1, PollMilliseconds(deadline - std::chrono::steady_clock::now()));
    if (ready > 0) {
      if (entry.revents & POLLNVAL) {
        errno = EBADF;
        return WaitResult::kError;
      }
      return WaitResult::kReady;
    }
    if (ready == 0) {
      // poll may wake a little early on coarse clocks; wait out the rest.
      if (std::chrono::steady_clock::now() >= deadline) return WaitResult::kTimeout;
      continue;
    }
    if (errno != EINTR) return WaitResult::kError;
  }
}

}  // namespace halyard
