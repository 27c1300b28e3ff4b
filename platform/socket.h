#pragma once

#include <atomic>
#include <utility>

namespace halyard {

// Owns one socket descriptor and closes it exactly once. Shutdown() wakes operations blocked
// on it without closing it. A socket that several threads reach must be guarded by its
// owner (see tunnel/shared_socket.h) so that nobody shuts down or sends on a descriptor
// number after the owner closed it.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() { Close(); }

  Socket(Socket&& other) noexcept : fd_(other.Release()) {}
  Socket& operator=(Socket&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  int fd() const { return fd_.load(std::memory_order_acquire); }
  bool valid() const { return fd() >= 0; }
  explicit operator bool() const { return valid(); }

  int Release() { return fd_.exchange(-1, std::memory_order_acq_rel); }
  void Reset(int fd = -1);
  void Close() { Reset(); }
  // Wakes every thread blocked on this socket (both directions); the descriptor stays open.
  void Shutdown() const;
  // As Shutdown, but a TCP connection is reset instead of ended: its peer sees ECONNRESET,
  // as it would from a connection that broke, never a clean end after cut-off data.
  void Abort() const;

 private:
  std::atomic<int> fd_{-1};
};

// Resets the TCP connection of `fd` (see Socket::Abort); the descriptor stays open.
void AbortConnection(int fd);

}  // namespace halyard
