/*
 * Converts addresses and networks between text and the 128-bit form. inet_pton and inet_ntop do
 * the text work, and IPv4 is moved into the mapped range on the way in and taken out of it on the
 * way back. A CIDR text is split at its slash, its address parsed as a literal, its prefix shifted
 * to the 128-bit count for IPv4, and the two joined by NetworkOf into an inclusive range.
 */
#include "route/ip_address.h"

#include <arpa/inet.h>

#include <charconv>

namespace halyard::route {

namespace {

constexpr unsigned kIpv4MappedPrefix = 96;

// Ones in the `bits` lowest bits of a 64-bit half (bits 0..64).
std::uint64_t LowOnes(unsigned bits) {
  // Shifting a 64-bit value by 64 is undefined, so a full half is answered separately.
  return bits >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
}

std::optional<unsigned> PrefixLength(std::string_view text, unsigned most) {
  unsigned value = 0;
  if (text.empty() || text.size() > 3) return std::nullopt;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars takes no plus sign or leading space, and the end check refuses trailing text, so
  // "+8" and "8x" both fail.
  if (error != std::errc() || end != text.data() + text.size() || value > most) return std::nullopt;
  return value;
}

}  // namespace

IpAddress IpAddress::FromBytes(const std::uint8_t (&bytes)[16]) {
  IpAddress address;
  for (int i = 0; i < 8; ++i) address.high = (address.high << 8) | bytes[i];
  for (int i = 8; i < 16; ++i) address.low = (address.low << 8) | bytes[i];
  return address;
}

std::optional<IpAddress> ParseIpAddress(std::string_view text) {
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
    text = text.substr(1, text.size() - 2);
  }
  if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return std::nullopt;
  const std::string copy(text);
  in_addr v4{};
  if (copy.find(':') == std::string::npos) {
    if (::inet_pton(AF_INET, copy.c_str(), &v4) != 1) return std::nullopt;
    return IpAddress::FromIpv4(ntohl(v4.s_addr));
  }
  std::uint8_t bytes[16];
  if (::inet_pton(AF_INET6, copy.c_str(), bytes) != 1) return std::nullopt;
  return IpAddress::FromBytes(bytes);
}

AddressRange NetworkOf(IpAddress address, unsigned prefix) {
  const unsigned host_bits = 128 - prefix;
  const std::uint64_t low_mask = LowOnes(host_bits);
  const std::uint64_t high_mask = host_bits > 64 ? LowOnes(host_bits - 64) : 0;
  return AddressRange{IpAddress{address.high & ~high_mask, address.low & ~low_mask},
                      IpAddress{address.high | high_mask, address.low | low_mask}};
}

std::optional<AddressRange> ParseCidr(std::string_view text, bool ipv6) {
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view address_text = text.substr(0, slash);
  if (address_text.find('[') != std::string_view::npos) return std::nullopt;
  const std::optional<IpAddress> address = ParseIpAddress(address_text);
  if (!address || (address_text.find(':') != std::string_view::npos) != ipv6) return std::nullopt;
  const std::optional<unsigned> prefix = PrefixLength(text.substr(slash + 1), ipv6 ? 128 : 32);
  if (!prefix) return std::nullopt;
  return NetworkOf(*address, ipv6 ? *prefix : kIpv4MappedPrefix + *prefix);
}

std::string IpAddressText(IpAddress address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.IsIpv4()) {
    const in_addr v4{htonl(address.Ipv4())};
    ::inet_ntop(AF_INET, &v4, text, sizeof text);
    return text;
  }
  std::uint8_t bytes[16];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(address.high >> (56 - 8 * i));
  for (int i = 0; i < 8; ++i) bytes[8 + i] = static_cast<std::uint8_t>(address.low >> (56 - 8 * i));
  ::inet_ntop(AF_INET6, bytes, text, sizeof text);
  return text;
}

}  // namespace halyard::route
