/*
 * Waits on a socket by polling only for the peer's half-close, so that arriving data does not cut
 * the wait short.
 */
#include "server/sessions/answer_pause.h"

#include <poll.h>

#include <cerrno>

namespace halyard {

bool PauseBeforeAnswer(SharedSocket& socket, std::chrono::milliseconds delay) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point end = Clock::now() + delay;
  for (;;) {
    // Rounded up, so that a remainder of 0.4 ms polls for 1 ms instead of counting as zero and
    // returning early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now());
    if (left.count() <= 0) return true;
    const int ready = socket.WithFd([&](int fd) {
      if (fd < 0) return -1;
      pollfd watched{fd, POLLRDHUP, 0};
      const int result = ::poll(&watched, 1, static_cast<int>(left.count()));
      return result < 0 && errno == EINTR ? 0 : result;
    });
    if (ready != 0) return false;
  }
}

}  // namespace halyard
