/*
 * Converts between host text with a port and the SOCKS5 byte form, checking the byte count before
 * each read and choosing the written type by what the host text parses as.
 */
#include "proxy/socks_address.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "tunnel/socks_messages.h"

namespace halyard {

namespace {
constexpr std::size_t kPortSize = 2;
}

std::optional<SocksAddress> ReadSocksAddress(const std::uint8_t* bytes, std::size_t count) {
  if (count < 1) return std::nullopt;
  SocksAddress address;
  std::size_t at = 1;
  char text[INET6_ADDRSTRLEN] = {};
  switch (bytes[0]) {
    case kSocksIpv4:
      // An IPv4 address takes 1 + 4 + 2 = 7 bytes; more may follow, as size tells the caller where
      // the address ends.
      if (count < at + 4 + kPortSize) return std::nullopt;
      ::inet_ntop(AF_INET, bytes + at, text, sizeof text);
      address.host = text;
      at += 4;
      break;
    case kSocksIpv6:
      if (count < at + 16 + kPortSize) return std::nullopt;
      ::inet_ntop(AF_INET6, bytes + at, text, sizeof text);
      address.host = text;
      at += 16;
      break;
    case kSocksDomainName: {
      if (count < at + 1) return std::nullopt;
      const std::size_t length = bytes[at++];
      // For a 3-byte name, at is 2 here and count must reach 2 + 3 + 2 = 7.
      if (length == 0 || count < at + length + kPortSize) return std::nullopt;
      address.host.assign(reinterpret_cast<const char*>(bytes + at), length);
      // C-string calls such as inet_pton would stop at the NUL and see a shorter name.
      if (address.host.find('\0') != std::string::npos) return std::nullopt;
      at += length;
      break;
    }
    default:
      return std::nullopt;
  }
  address.port = static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
  address.size = at + kPortSize;
  return address;
}

bool AppendSocksAddress(const std::string& host, std::uint16_t port, std::string& out) {
  std::uint8_t binary[16];
  if (::inet_pton(AF_INET, host.c_str(), binary) == 1) {
    out.push_back(static_cast<char>(kSocksIpv4));
    out.append(reinterpret_cast<const char*>(binary), 4);
  } else if (::inet_pton(AF_INET6, host.c_str(), binary) == 1) {
    out.push_back(static_cast<char>(kSocksIpv6));
    out.append(reinterpret_cast<const char*>(binary), 16);
  } else {
    // The length has to fit one byte. The check comes before the first append, so a refusal leaves
    // out as it was.
    if (host.empty() || host.size() > 255) return false;
    out.push_back(static_cast<char>(kSocksDomainName));
    out.push_back(static_cast<char>(host.size()));
    out.append(host);
  }
  out.push_back(static_cast<char>(port >> 8));
  out.push_back(static_cast<char>(port & 0xFF));
  return true;
}

}  // namespace halyard
