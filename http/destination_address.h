#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halyard {

// An IPv4 or IPv6 socket address held by value.
struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t size = 0;

  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
  sockaddr* get() { return reinterpret_cast<sockaddr*>(&storage); }
  int family() const { return storage.ss_family; }
  void set_port(std::uint16_t port);

  // Copies an AF_INET or AF_INET6 address; nothing for other families or sizes.
  static std::optional<SocketAddress> From(const sockaddr* address, socklen_t size);
  static SocketAddress Ipv4(const std::uint8_t* bytes, std::uint16_t port);  // 4 bytes
  static SocketAddress Ipv6(const std::uint8_t* bytes, std::uint16_t port);  // 16 bytes
};

// Where a relay is asked to go: a literal address, or a name still to be resolved.
struct Destination {
  std::string name;                      // empty for a literal address
  std::optional<SocketAddress> address;  // the literal, with the port set
  std::uint16_t port = 0;

  // The name, or the address as text, with the port: for messages and keys.
  std::string Text() const;
};

// Whether `name` can be a host name: labels of letters, digits, '-' and '_' (1 to 63 bytes)
// joined by dots, 253 bytes at most, one trailing dot allowed.
bool IsHostName(std::string_view name);

// A host as a request names it: "[IPv6]", a dotted IPv4 address, a bare IPv6 address or a
// host name (IsHostName). Nothing when malformed, and for any NUL byte.
std::optional<Destination> DestinationFromHost(std::string_view host, std::uint16_t port);

}  // namespace halyard
