#include "server/relays/destination_policy.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>
#include <cstring>

namespace halyard {

namespace {

struct Ipv4Range {
  std::uint32_t network;  // host order
  int prefix;
};

constexpr std::uint32_t Dotted(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  return (a << 24) | (b << 16) | (c << 8) | d;
}

constexpr Ipv4Range kRefusedIpv4[] = {
    {Dotted(0, 0, 0, 0), 8},       // "this network", the unspecified address
    {Dotted(10, 0, 0, 0), 8},      // private
    {Dotted(100, 64, 0, 0), 10},   // shared address space (carrier-grade NAT)
    {Dotted(127, 0, 0, 0), 8},     // loopback
    {Dotted(169, 254, 0, 0), 16},  // link-local
    {Dotted(172, 16, 0, 0), 12},   // private
    {Dotted(192, 168, 0, 0), 16},  // private
    {Dotted(224, 0, 0, 0), 4},     // multicast
    {Dotted(240, 0, 0, 0), 4},     // reserved, and the broadcast address
};

bool InRange(std::uint32_t address, const Ipv4Range& range) {
  std::uint32_t mask = range.prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - range.prefix);
  return (address & mask) == range.network;
}

bool Ipv4Allowed(std::uint32_t address_host) {
  for (const Ipv4Range& range : kRefusedIpv4) {
    if (InRange(address_host, range)) return false;
  }
  return true;
}

bool Ipv6Allowed(const in6_addr& address) {
  const std::uint8_t* bytes = address.s6_addr;
  if (IN6_IS_ADDR_V4MAPPED(&address)) {
    std::uint32_t v4 = 0;
    std::memcpy(&v4, bytes + 12, 4);
    return Ipv4Allowed(ntohl(v4));
  }
  if (IN6_IS_ADDR_UNSPECIFIED(&address) || IN6_IS_ADDR_LOOPBACK(&address)) return false;
  if ((bytes[0] & 0xFE) == 0xFC) return false;                      // fc00::/7 unique-local
  if (bytes[0] == 0xFE && (bytes[1] & 0xC0) == 0x80) return false;  // fe80::/10 link-local
  if (bytes[0] == 0xFF) return false;                               // ff00::/8 multicast
  return true;
}

}  // namespace

bool DestinationAllowed(const sockaddr* address, bool allow_private) {
  if (address == nullptr) return false;
  if (address->sa_family != AF_INET && address->sa_family != AF_INET6) return false;
  if (allow_private) return true;
  if (address->sa_family == AF_INET) {
    return Ipv4Allowed(ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr));
  }
  return Ipv6Allowed(reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr);
}

}  // namespace halyard
