#include "server/relays/destination_policy.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>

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

// `bytes`: 4 bytes in network order.
bool Ipv4Allowed(const std::uint8_t* bytes, const HostAddressSet& host) {
  const std::uint32_t address = Dotted(bytes[0], bytes[1], bytes[2], bytes[3]);
  for (const Ipv4Range& range : kRefusedIpv4) {
    if (InRange(address, range)) return false;
  }
  return !host.ContainsIpv4(bytes);
}

bool StartsWith(const std::uint8_t* bytes, std::initializer_list<std::uint8_t> prefix) {
  return std::memcmp(bytes, prefix.begin(), prefix.size()) == 0;
}

// The IPv4 address an IPv6 form carries and leads to (network order), if it is one of them.
std::optional<std::array<std::uint8_t, 4>> EmbeddedIpv4(const std::uint8_t* bytes) {
  std::array<std::uint8_t, 4> v4{};
  const std::uint8_t* at = nullptr;
  if (StartsWith(bytes, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF}) ||     // mapped
      StartsWith(bytes, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}) ||           // compatible
      StartsWith(bytes, {0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0}) ||     // translated
      StartsWith(bytes, {0, 0x64, 0xFF, 0x9B, 0, 0, 0, 0, 0, 0, 0, 0})) {  // NAT64
    at = bytes + 12;
  } else if (StartsWith(bytes, {0x20, 0x02})) {  // 6to4: the relay router's address
    at = bytes + 2;
  } else if (StartsWith(bytes, {0x20, 0x01, 0, 0})) {  // Teredo: the client's, inverted
    for (int i = 0; i < 4; ++i) v4[i] = static_cast<std::uint8_t>(~bytes[12 + i]);
    return v4;
  } else {
    return std::nullopt;
  }
  std::memcpy(v4.data(), at, 4);
  return v4;
}

bool Ipv6Allowed(const in6_addr& address, const HostAddressSet& host) {
  const std::uint8_t* bytes = address.s6_addr;
  if (host.ContainsIpv6(bytes)) return false;
  // :: and ::1 fall in the compatible form, as 0.0.0.0 and 0.0.0.1: refused with 0/8.
  if (std::optional<std::array<std::uint8_t, 4>> v4 = EmbeddedIpv4(bytes)) {
    return Ipv4Allowed(v4->data(), host);
  }
  if ((bytes[0] & 0xFE) == 0xFC) return false;                       // fc00::/7 unique-local
  if (bytes[0] == 0xFE && (bytes[1] & 0xC0) == 0x80) return false;   // fe80::/10 link-local
  if (bytes[0] == 0xFF) return false;                                // ff00::/8 multicast
  if (StartsWith(bytes, {0, 0x64, 0xFF, 0x9B, 0, 1})) return false;  // local-use NAT64
  return true;
}

}  // namespace

bool DestinationAllowed(const sockaddr* address, bool allow_private, const HostAddressSet& host) {
  if (address == nullptr) return false;
  if (address->sa_family != AF_INET && address->sa_family != AF_INET6) return false;
  if (allow_private) return true;
  if (address->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    return Ipv4Allowed(reinterpret_cast<const std::uint8_t*>(&v4->sin_addr), host);
  }
  return Ipv6Allowed(reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, host);
}

bool DestinationAllowed(const sockaddr* address, bool allow_private) {
  if (allow_private) return DestinationAllowed(address, true, HostAddressSet{});
  return DestinationAllowed(address, false, *ProcessHostAddresses().Current());
}

}  // namespace halyard
