/*
 * Makes loopback endpoints straight from the socket calls, reporting failure as an invalid Socket,
 * 0 or false. BindLoopback is the base of the two port probes, and LocalPort reads back the number
 * the system picked for port 0. The two port classes bind their own sockets, as one needs a zero
 * backlog and the other must not listen. Sockets are opened close-on-exec, so a child process
 * cannot keep a port taken.
 */
#include "support/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>

namespace halyard::test {

std::uint32_t LoopbackAddress() { return htonl(INADDR_LOOPBACK); }

std::uint16_t LocalPort(int fd) {
  sockaddr_storage address{};
  socklen_t size = sizeof(address);
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return 0;
  if (address.ss_family == AF_INET) {
    return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
  }
  if (address.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
  }
  return 0;
}

Socket BindLoopback(int type, int family, std::uint16_t port) {
  Socket socket(::socket(family, type | SOCK_CLOEXEC, 0));
  if (!socket) return socket;
  sockaddr_storage address{};
  socklen_t size = 0;
  if (family == AF_INET6) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    v6->sin6_family = AF_INET6;
    v6->sin6_addr = in6addr_loopback;
    v6->sin6_port = htons(port);
    size = sizeof(sockaddr_in6);
  } else {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    v4->sin_family = AF_INET;
    v4->sin_addr.s_addr = LoopbackAddress();
    v4->sin_port = htons(port);
    size = sizeof(sockaddr_in);
  }
  // Only stream sockets listen, so a SOCK_DGRAM one is finished once bound.
  if (::bind(socket.fd(), reinterpret_cast<const sockaddr*>(&address), size) != 0 ||
      (type == SOCK_STREAM && ::listen(socket.fd(), 256) != 0)) {
    return Socket{};
  }
  return socket;
}

std::uint16_t FreeLoopbackPort() {
  const Socket probe = BindLoopback(SOCK_STREAM);
  return probe ? LocalPort(probe.fd()) : 0;
}

// Tries a real bind and listen, then drops the socket. SO_REUSEADDR is not set, so more than a
// live listener can make the port count as taken.
bool LoopbackPortIsFree(std::uint16_t port) {
  return static_cast<bool>(BindLoopback(SOCK_STREAM, AF_INET, port));
}

Socket ConnectLoopback(std::uint16_t port) {
  Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket) return socket;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = LoopbackAddress();
  address.sin_port = htons(port);
  if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    return Socket{};
  }
  return socket;
}

// poll also reports POLLHUP and POLLERR unasked, so true can mean the peer is gone and the next
// read tells which. A signal that interrupts the wait gives false.
bool WaitReady(int fd, short events, std::chrono::milliseconds limit) {
  pollfd entry{fd, events, 0};
  return ::poll(&entry, 1, static_cast<int>(limit.count())) > 0;
}

SilentLoopbackPort::SilentLoopbackPort() {
  listener_ = Socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = LoopbackAddress();
  if (!listener_ ||
      ::bind(listener_.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(listener_.fd(), 0) != 0) {
    listener_.Close();
    return;
  }
  // The kernel completes this handshake without an accept, so the blocking connect returns and the
  // connection stays in the queue.
  queued_ = ConnectLoopback(port());
}

RefusingLoopbackPort::RefusingLoopbackPort()
    : bound_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = LoopbackAddress();
  if (bound_ &&
      ::bind(bound_.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    bound_.Close();
  }
}

}  // namespace halyard::test
