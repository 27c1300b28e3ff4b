/*
 * Shuts down sending, then drains input until a deadline fixed once, so received data does not
 * restart the grace period.
 */
#include "server/relays/lingering_close.h"

#include <sys/socket.h>

#include <array>
#include <cstdint>

namespace halyard {

void LingeringClose(SharedSocket& socket, std::chrono::milliseconds grace) {
  using Clock = std::chrono::steady_clock;
  socket.WithFd([](int fd) {
    if (fd >= 0) ::shutdown(fd, SHUT_WR);
    return 0;
  });
  const auto deadline = Clock::now() + grace;
  std::array<std::uint8_t, 512> discard{};
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Less than a whole millisecond left truncates to 0 and ends the wait.
    if (left.count() <= 0 || socket.WaitReadable(left) != 0) return;
    if (socket.Receive(discard.data(), discard.size()) <= 0) return;
  }
}

}  // namespace halyard
