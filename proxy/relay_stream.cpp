#include "proxy/relay_stream.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>

#include "platform/net.h"
#include "tunnel/socket_helper.h"

namespace halyard {

int RelayStream::WaitReadable(std::chrono::milliseconds timeout) {
  return SocketHelper::WaitReadable(fd_, timeout);
}

int RelayStream::WaitWritable(std::chrono::milliseconds timeout) {
  return SocketHelper::WaitWritable(fd_, timeout);
}

long RelayStream::Receive(void* data, std::size_t length) { return ReceiveOnce(fd_, data, length); }

long RelayStream::Send(const void* data, std::size_t length) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  std::size_t done = 0;
  stalled_ = false;
  while (done < length) {
    if (stop_.load(std::memory_order_acquire)) {
      stalled_ = true;
      return -1;
    }
    ssize_t sent = ::send(fd_, bytes + done, length - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      done += static_cast<std::size_t>(sent);
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (WaitWritable(send_wait_) != 0) {
        stalled_ = true;
        return -1;
      }
      continue;
    }
    return static_cast<long>(sent);
  }
  return static_cast<long>(done);
}

long RelayStream::SendWhole(const void* data, std::size_t length) {
  if (WaitWritable(send_wait_) != 0) {
    stalled_ = true;
    return -1;
  }
  return Send(data, length);
}

bool WaitEitherReadable(int first, int second, std::chrono::milliseconds timeout,
                        Readiness& ready) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::max(timeout, std::chrono::milliseconds(0));
  pollfd entries[2] = {{first, POLLIN, 0}, {second, POLLIN, 0}};
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    const int wait_ms = static_cast<int>(std::clamp<long long>(left.count(), 0, INT_MAX));
    entries[0].revents = entries[1].revents = 0;
    const int count = ::poll(entries, 2, wait_ms);
    if (count > 0) {
      if ((entries[0].revents | entries[1].revents) & POLLNVAL) return false;
      ready.first = entries[0].revents != 0;
      ready.second = entries[1].revents != 0;
      return true;
    }
    if (count == 0) {
      if (Clock::now() >= deadline) return false;
      continue;
    }
    if (errno != EINTR) return false;
  }
}

}  // namespace halyard
