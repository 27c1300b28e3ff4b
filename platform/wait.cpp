#include "platform/wait.h"

#include <poll.h>
#include <sys/socket.h>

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

ConnectResult WaitForConnect(int fd, int wake_fd,
                             std::optional<std::chrono::steady_clock::time_point> deadline) {
  for (;;) {
    int timeout = -1;
    if (deadline) {
      const auto left = *deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) return ConnectResult::kTimedOut;
      timeout = PollMilliseconds(left);
    }
    // poll() skips an entry with a negative descriptor, so one without a wake flag is fine.
    pollfd entries[2] = {{fd, POLLOUT, 0}, {wake_fd, POLLIN, 0}};
    const int ready = ::poll(entries, 2, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return ConnectResult::kFailed;
    }
    if (ready == 0) continue;  // the deadline check above reports it
    if ((entries[1].revents & POLLIN) != 0) return ConnectResult::kCancelled;
    if (entries[0].revents != 0) break;
  }
  int error = 0;
  socklen_t size = sizeof(error);
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return ConnectResult::kFailed;
  errno = error;
  return error == 0 ? ConnectResult::kConnected : ConnectResult::kFailed;
}

}  // namespace halyard
