/*
 * Turns host text or raw address bytes into socket addresses and destinations, and destinations
 * back into text. A host is tried as an IPv6 literal, then as a dotted IPv4 one, and last as a
 * name, so DestinationFromHost yields either an address that already holds the port or a name
 * still to be resolved. A refused input gives an empty optional, and no name is looked up here.
 */
#include "http/destination_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace halyard {

// Any other family, such as the zero of a default-constructed address, leaves the storage
// untouched.
void SocketAddress::set_port(std::uint16_t port) {
  if (family() == AF_INET) {
    reinterpret_cast<sockaddr_in*>(&storage)->sin_port = htons(port);
  } else if (family() == AF_INET6) {
    reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port = htons(port);
  }
}

std::optional<SocketAddress> SocketAddress::From(const sockaddr* address, socklen_t size) {
  if (address == nullptr) return std::nullopt;
  socklen_t expected = address->sa_family == AF_INET    ? sizeof(sockaddr_in)
                       : address->sa_family == AF_INET6 ? sizeof(sockaddr_in6)
                                                        : 0;
  if (expected == 0 || size < expected) return std::nullopt;
  SocketAddress copy;
  // Copies the family's own structure size, so bytes past it in a longer input stay out and the
  // rest of `storage` keeps its zeros.
  std::memcpy(&copy.storage, address, expected);
  copy.size = expected;
  return copy;
}

SocketAddress SocketAddress::Ipv4(const std::uint8_t* bytes, std::uint16_t port) {
  SocketAddress result;
  auto* address = reinterpret_cast<sockaddr_in*>(&result.storage);
  address->sin_family = AF_INET;
  std::memcpy(&address->sin_addr, bytes, 4);
  address->sin_port = htons(port);
  result.size = sizeof(sockaddr_in);
  return result;
}

// `bytes` is in network order and goes in as it stands; flow information and scope id keep the
// zeros of `storage`.
SocketAddress SocketAddress::Ipv6(const std::uint8_t* bytes, std::uint16_t port) {
  SocketAddress result;
  auto* address = reinterpret_cast<sockaddr_in6*>(&result.storage);
  address->sin6_family = AF_INET6;
  std::memcpy(&address->sin6_addr, bytes, 16);
  address->sin6_port = htons(port);
  result.size = sizeof(sockaddr_in6);
  return result;
}

// A literal address wins over `name`. IPv6 text gets brackets because its own colons would run
// into the port's: ::1 with port 443 gives "[::1]:443".
std::string Destination::Text() const {
  std::string host = name;
  if (address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address->family() == AF_INET) {
      ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address->get())->sin_addr, text,
                  sizeof(text));
      host = text;
    } else {
      ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address->get())->sin6_addr, text,
                  sizeof(text));
      host = std::string("[") + text + "]";
    }
  }
  return host + ":" + std::to_string(port);
}

namespace {

constexpr std::size_t kLongestName = 253;  // without the trailing dot
constexpr std::size_t kLongestLabel = 63;

bool IsNameByte(char byte) {
  return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
         (byte >= '0' && byte <= '9') || byte == '-' || byte == '_';
}

}  // namespace

bool IsHostName(std::string_view name) {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);  // the root, written out
  if (name.empty() || name.size() > kLongestName) return false;
  // Length of the current label; a dot that finds it zero follows an empty label, as in "a..b" or
  // ".a".
  std::size_t label = 0;
  for (char byte : name) {
    if (byte == '.') {
      if (label == 0) return false;
      label = 0;
    } else if (!IsNameByte(byte) || ++label > kLongestLabel) {
      return false;
    }
  }
  // Zero here means the name still ended in a dot, as "a.." does after losing one.
  return label != 0;
}

std::optional<Destination> DestinationFromHost(std::string_view host, std::uint16_t port) {
  Destination destination;
  destination.port = port;
  bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
  std::string_view inner = bracketed ? host.substr(1, host.size() - 2) : host;
  // A NUL would end the text early for inet_pton and the resolver: "1.2.3.4\0..." must not
  // pass as 1.2.3.4.
  if (inner.empty() || inner.size() > 255 || inner.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  std::string text(inner);  // inet_pton needs the terminator

  std::uint8_t bytes[16] = {};
  if (::inet_pton(AF_INET6, text.c_str(), bytes) == 1) {
    destination.address = SocketAddress::Ipv6(bytes, port);
    return destination;
  }
  if (bracketed) return std::nullopt;  // brackets hold an IPv6 address and nothing else
  if (::inet_pton(AF_INET, text.c_str(), bytes) == 1) {
    destination.address = SocketAddress::Ipv4(bytes, port);
    return destination;
  }
  if (!IsHostName(text)) return std::nullopt;
  destination.name = std::move(text);
  return destination;
}

}  // namespace halyard
