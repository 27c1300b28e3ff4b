/*
 * Wraps POSIX socket, option and address calls in small functions with plain results. The transfer
 * calls repeat what a signal interrupted, and SendAll builds on SendOnce to push a whole buffer.
 * ListenTcp combines the address, option and closing helpers, and takes care that the first
 * failure's errno survives the clean-up.
 */
#include "platform/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <memory>

namespace halyard {

long SendOnce(int fd, const void* data, std::size_t length) {
  for (;;) {
    ssize_t sent = ::send(fd, data, length, MSG_NOSIGNAL);
    // Other errors go back to the caller, including EAGAIN from a non-blocking socket.
    if (sent >= 0 || errno != EINTR) return static_cast<long>(sent);
  }
}

long SendAll(int fd, const void* data, std::size_t length) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  std::size_t done = 0;
  while (done < length) {
    long sent = SendOnce(fd, bytes + done, length - done);
    // The count sent so far is lost here: if 60 of 100 bytes went out before an error, the result
    // is -1, so the caller cannot resume the stream.
    if (sent <= 0) return sent;
    done += static_cast<std::size_t>(sent);
  }
  return static_cast<long>(done);
}

long ReceiveOnce(int fd, void* data, std::size_t length) {
  for (;;) {
    ssize_t received = ::recv(fd, data, length, 0);
    // Zero is passed on as well; on a stream it means that the peer has ended its side.
    if (received >= 0 || errno != EINTR) return static_cast<long>(received);
  }
}

int LastSocketError() { return errno; }

namespace {

// The option length comes from the argument's type, which is why switches are passed as int and
// not as bool.
template <typename Value>
bool SetOption(int fd, int level, int name, const Value& value) {
  return ::setsockopt(fd, level, name, &value, sizeof(value)) == 0;
}

}  // namespace

sockaddr_in Ipv4SocketAddress(std::uint32_t ipv4_net, std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = ipv4_net;
  address.sin_port = htons(port);
  return address;
}

void CloseKeepingError(Socket& socket) {
  const int saved = errno;
  socket.Close();
  errno = saved;
}

bool SetReuseAddress(int fd, bool on) { return SetOption(fd, SOL_SOCKET, SO_REUSEADDR, int{on}); }

// With `on` and zero seconds, closing a TCP socket discards unsent data and resets the connection.
bool SetLinger(int fd, bool on, int seconds) {
  linger value{};
  value.l_onoff = on ? 1 : 0;
  value.l_linger = seconds;
  return SetOption(fd, SOL_SOCKET, SO_LINGER, value);
}

bool SetNoDelay(int fd, bool on) { return SetOption(fd, IPPROTO_TCP, TCP_NODELAY, int{on}); }

bool SetBlocking(int fd, bool on) {
  // F_SETFL replaces the whole set of status flags, so the present ones are read first and kept.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  flags = on ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  return ::fcntl(fd, F_SETFL, flags) == 0;
}

Socket ListenTcp(std::uint32_t ipv4_net, std::uint16_t port, int backlog, int* error) {
  Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address = Ipv4SocketAddress(ipv4_net, port);
  // Address reuse must be set before bind to count for it. The chain stops at the first failure,
  // so errno is that step's.
  if (socket && SetReuseAddress(socket.fd(), true) &&
      ::bind(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
      ::listen(socket.fd(), backlog) == 0) {
    if (error != nullptr) *error = 0;
    return socket;
  }
  CloseKeepingError(socket);
  if (error != nullptr) *error = errno;
  return Socket{};
}

std::string Ipv4ToText(std::uint32_t ipv4_net) {
  in_addr address{};
  address.s_addr = ipv4_net;
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address, text, sizeof(text));
  return text;
}

std::optional<std::uint32_t> TextToIpv4(std::string_view dotted) {
  if (dotted.size() >= INET_ADDRSTRLEN) return std::nullopt;
  std::string text(dotted);  // inet_pton needs the terminator
  in_addr address{};
  if (::inet_pton(AF_INET, text.c_str(), &address) != 1) return std::nullopt;
  return address.s_addr;
}

std::uint32_t LocalHostAddress() {
  const std::uint32_t loopback = htonl(INADDR_LOOPBACK);
  char name[HOST_NAME_MAX + 1] = {};
  // The last byte is never handed out and stays zero, so a name that was cut short is still
  // terminated.
  if (::gethostname(name, sizeof(name) - 1) != 0) return loopback;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr) return loopback;
  // Frees the whole list on every return below, after the address has been copied out.
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(found, &::freeaddrinfo);
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET && entry->ai_addr != nullptr) {
      return reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr.s_addr;
    }
  }
  return loopback;
}

}  // namespace halyard
