/*
 * Opens IPv4 sockets and waits on descriptors. Both open functions hand the Socket over only after
 * their last step has succeeded; on a later failure they close it with errno kept, so the caller
 * can read the cause next to the SocketError. The wait functions reduce every outcome to 0 or -1.
 */
#include "tunnel/socket_helper.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <utility>

#include "platform/net.h"
#include "platform/wait.h"

namespace halyard {

// Connects in non-blocking mode so that one wait can watch both the socket and the interrupt.
// EINTR is handled like EINPROGRESS because an interrupted connect goes on in the background, and
// a second call would fail with EALREADY.
Result<Socket, SocketError> SocketHelper::ConnectTcp(std::uint32_t ipv4_net,
                                                     std::uint16_t port_host,
                                                     const WakeFlag* interrupt) {
  Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!socket) return Failure<SocketError>{SocketError::kNoSocket, "socket"};
  const int interrupt_fd = interrupt != nullptr ? interrupt->fd() : -1;
  const sockaddr_in address = Ipv4SocketAddress(ipv4_net, port_host);
  bool connected = false;
  // Checked before connect() so that an earlier cancel starts no connection at all.
  if (interrupt != nullptr && interrupt->raised()) {
    errno = ECANCELED;
  } else if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) ==
             0) {
    connected = true;
  } else if (errno == EINPROGRESS || errno == EINTR) {
    // The connect keeps the system's own time-out: the wait ends when the system gives up.
    switch (WaitForConnect(socket.fd(), interrupt_fd, std::nullopt)) {
      case ConnectResult::kConnected:
        connected = true;
        break;
      case ConnectResult::kCancelled:
        errno = ECANCELED;
        break;
      case ConnectResult::kFailed:
      case ConnectResult::kTimedOut:
        break;
    }
  }
  // The caller is promised a blocking socket, so one that cannot be switched back counts as a
  // failed connect.
  if (connected && !SetBlocking(socket.fd(), true)) connected = false;
  if (!connected) {
    CloseKeepingError(socket);
    return Failure<SocketError>{SocketError::kConnectFailed, "connect"};
  }
  return socket;
}

Result<BoundUdp, SocketError> SocketHelper::OpenUdpSocket(std::uint32_t ipv4_net) {
  Socket socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!socket) return Failure<SocketError>{SocketError::kNoSocket, "socket"};
  sockaddr_in address = Ipv4SocketAddress(ipv4_net, 0);
  if (::bind(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    CloseKeepingError(socket);
    return Failure<SocketError>{SocketError::kBindFailed, "bind"};
  }
  // Port 0 made bind() choose a port; getsockname() now overwrites the same variable with the real
  // one, still in network order.
  socklen_t size = sizeof(address);
  if (::getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    CloseKeepingError(socket);
    return Failure<SocketError>{SocketError::kNoPort, "getsockname"};
  }
  return BoundUdp{std::move(socket), ntohs(address.sin_port)};
}

int SocketHelper::WaitWritable(int fd, std::chrono::milliseconds timeout) {
  return WaitForEvents(fd, POLLOUT, timeout) == WaitResult::kReady ? 0 : -1;
}

int SocketHelper::WaitReadable(int fd, std::chrono::milliseconds timeout) {
  return WaitForEvents(fd, POLLIN, timeout) == WaitResult::kReady ? 0 : -1;
}

int SocketHelper::WaitWritable(int fd, int seconds) {
  // std::chrono::seconds converts to milliseconds but not to int, so this reaches the other
  // overload: 5 becomes 5000 ms.
  return WaitWritable(fd, std::chrono::seconds(seconds));
}

int SocketHelper::WaitReadable(int fd, int seconds) {
  return WaitReadable(fd, std::chrono::seconds(seconds));
}

}  // namespace halyard
