#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halyard::route {

// An IPv4 or IPv6 address as one 128-bit number: IPv4 is kept as its IPv4-mapped IPv6 form
// (::ffff:a.b.c.d), so one sorted list of ranges serves both families.
struct IpAddress {
  std::uint64_t high = 0;
  std::uint64_t low = 0;

  friend auto operator<=>(const IpAddress&, const IpAddress&) = default;

  bool IsIpv4() const { return high == 0 && (low >> 32) == 0xFFFFu; }
  std::uint32_t Ipv4() const { return static_cast<std::uint32_t>(low); }

  static IpAddress FromIpv4(std::uint32_t address) {
    return IpAddress{0, (std::uint64_t{0xFFFFu} << 32) | address};
  }
  static IpAddress FromBytes(const std::uint8_t (&bytes)[16]);
};

// The address after and before `address`, wrapping at the ends.
inline IpAddress NextAddress(IpAddress address) {
  ++address.low;
  if (address.low == 0) ++address.high;
  return address;
}
inline IpAddress PreviousAddress(IpAddress address) {
  if (address.low == 0) --address.high;
  --address.low;
  return address;
}

// The first and last address of a network, both included.
struct AddressRange {
  IpAddress first;
  IpAddress last;
};

// A literal address: dotted IPv4 or IPv6 text, the latter also in brackets ("[::1]").
std::optional<IpAddress> ParseIpAddress(std::string_view text);

// "a.b.c.d/n" (IPv4, n 0..32) or "addr/n" (IPv6, n 0..128), as `ipv6` says; the address's
// bits past the prefix are ignored. Nothing when the text is not that.
std::optional<AddressRange> ParseCidr(std::string_view text, bool ipv6);

// The network of `prefix` leading bits (counted in the 128-bit form) holding `address`.
AddressRange NetworkOf(IpAddress address, unsigned prefix);

// Dotted text for IPv4, the usual compressed text for IPv6.
std::string IpAddressText(IpAddress address);

}  // namespace halyard::route
