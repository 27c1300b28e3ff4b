#include "tunnel/socket_helper.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <utility>

#include "platform/net.h"
#include "platform/wait.h"

namespace halyard {

namespace {

// A blocking connect that a signal interrupted goes on in the background; wait for its outcome.
bool FinishInterruptedConnect(int fd) {
  pollfd entry{fd, POLLOUT, 0};
  int ready;
  do {
    ready = ::poll(&entry, 1, -1);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) return false;
  int error = 0;
  socklen_t size = sizeof(error);
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return false;
  errno = error;
  return error == 0;
}

}  // namespace

int SocketHelper::ConnectTcp(Socket& socket_out, std::uint32_t ipv4_net, std::uint16_t port_host) {
  Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket) return kConnectNoSocket;
  const sockaddr_in address = Ipv4SocketAddress(ipv4_net, port_host);
  bool connected =
      ::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  if (!connected && errno == EINTR) connected = FinishInterruptedConnect(socket.fd());
  if (!connected) {
    CloseKeepingError(socket);
    return kConnectFailed;
  }
  socket_out = std::move(socket);
  return 0;
}

std::uint16_t SocketHelper::OpenUdpSocket(Socket& socket_out, std::uint32_t ipv4_net) {
  Socket socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!socket) return kUdpNoSocket;
  sockaddr_in address = Ipv4SocketAddress(ipv4_net, 0);
  if (::bind(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    CloseKeepingError(socket);
    return kUdpBindFailed;
  }
  socklen_t size = sizeof(address);
  const bool named = ::getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&address), &size) == 0;
  socket_out = std::move(socket);
  return named ? ntohs(address.sin_port) : kUdpBindFailed;
}

int SocketHelper::WaitWritable(int fd, std::chrono::milliseconds timeout) {
  return WaitForEvents(fd, POLLOUT, timeout) == WaitResult::kReady ? 0 : -1;
}

int SocketHelper::WaitReadable(int fd, std::chrono::milliseconds timeout) {
  return WaitForEvents(fd, POLLIN, timeout) == WaitResult::kReady ? 0 : -1;
}

int SocketHelper::WaitWritable(int fd, int seconds) {
  return WaitWritable(fd, std::chrono::seconds(seconds));
}

int SocketHelper::WaitReadable(int fd, int seconds) {
  return WaitReadable(fd, std::chrono::seconds(seconds));
}

}  // namespace halyard
