/*
 * Moves bytes to and from a destination socket without blocking, keeping what the socket refuses
 * in pending_. Write sends straight from the caller's buffer only while that queue is empty;
 * otherwise it appends and flushes, so bytes leave in the order they were written.
 */
#include "server/relays/destination_stream.h"

#include <sys/socket.h>

#include <cerrno>

namespace halyard {

namespace {

// Bytes sent now (possibly 0), or -1 when the connection failed.
long SendNow(int fd, const std::uint8_t* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t sent = ::send(fd, data + done, size - done, MSG_DONTWAIT | MSG_NOSIGNAL);
    // A partial send loops again with the remainder until the socket reports that it would block.
    if (sent > 0) {
      done += static_cast<std::size_t>(sent);
    } else if (sent < 0 && errno == EINTR) {
      continue;
    } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      break;
    } else {
      return -1;
    }
  }
  return static_cast<long>(done);
}

}  // namespace

bool DestinationStream::Write(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return true;
  if (!pending_.empty()) {
    pending_.Append(data, size);
    return Flush();
  }
  long sent = SendNow(fd(), data, size);
  if (sent < 0) return false;
  // If 600 of 1000 bytes went out, the last 400 are queued; after a complete send the count is 0
  // and Append does nothing.
  pending_.Append(data + sent, size - static_cast<std::size_t>(sent));
  return true;
}

bool DestinationStream::Flush() {
  if (pending_.empty()) return true;
  long sent = SendNow(fd(), pending_.data(), pending_.size());
  if (sent < 0) return false;
  pending_.Consume(static_cast<std::size_t>(sent));
  return true;
}

long DestinationStream::Read(std::uint8_t* buffer, std::size_t size) {
  for (;;) {
    ssize_t received = ::recv(fd(), buffer, size, MSG_DONTWAIT);
    if (received >= 0) return static_cast<long>(received);
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? kNothingYet : -1;
  }
}

}  // namespace halyard
