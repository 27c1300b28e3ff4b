/*
 * Moves bytes over a relay's socket without blocking in the send itself, and waits for either of
 * two sockets to become readable. Send wraps its buffer as a single piece, so both kinds of send
 * share the loop in SendPieces with its stop test, partial sends and stall mark.
 */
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
  iovec piece{const_cast<void*>(data), length};
  return SendPieces({&piece, 1});
}

long RelayStream::SendPieces(std::span<iovec> pieces) {
  std::size_t done = 0;
  stalled_ = false;
  while (!pieces.empty() && pieces.front().iov_len == 0) pieces = pieces.subspan(1);
  while (!pieces.empty()) {
    if (stop_.load(std::memory_order_acquire)) {
      stalled_ = true;
      return -1;
    }
    msghdr message{};
    message.msg_iov = pieces.data();
    // The kernel refuses more than IOV_MAX pieces in one call; the rest go out in later rounds.
    message.msg_iovlen = std::min<std::size_t>(pieces.size(), IOV_MAX);
    const ssize_t sent = ::sendmsg(fd_, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      done += static_cast<std::size_t>(sent);
      std::size_t left = static_cast<std::size_t>(sent);
      // With pieces of 10 and 20 bytes and 15 sent, the first is dropped and the second moves on
      // by 5, leaving 15. Using >= also drops empty pieces here, so sendmsg is not called with
      // nothing to send.
      while (!pieces.empty() && left >= pieces.front().iov_len) {
        left -= pieces.front().iov_len;
        pieces = pieces.subspan(1);
      }
      if (left > 0) {
        pieces.front().iov_base = static_cast<std::uint8_t*>(pieces.front().iov_base) + left;
        pieces.front().iov_len -= left;
      }
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The wait starts afresh each time the socket is full, so it bounds one pause and not the
      // whole send.
      if (WaitWritable(send_wait_) != 0) {
        stalled_ = true;
        return -1;
      }
      continue;
    }
    // Bytes sent in earlier rounds are not reported on failure.
    return static_cast<long>(sent);
  }
  return static_cast<long>(done);
}

bool WaitEitherReadable(int first, int second, std::chrono::milliseconds timeout,
                        Readiness& ready) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::max(timeout, std::chrono::milliseconds(0));
  pollfd entries[2] = {{first, POLLIN, 0}, {second, POLLIN, 0}};
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    // A deadline already reached gives 0, so the sockets are still polled once.
    const int wait_ms = static_cast<int>(std::clamp<long long>(left.count(), 0, INT_MAX));
    entries[0].revents = entries[1].revents = 0;
    const int count = ::poll(entries, 2, wait_ms);
    if (count > 0) {
      if ((entries[0].revents | entries[1].revents) & POLLNVAL) return false;
      // A hang-up or an error counts as readable too, so that the caller's next read meets it.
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
