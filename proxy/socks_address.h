#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace halyard {

// A destination as a SOCKS5 request or UDP header writes it (ATYP, address, port).
struct SocksAddress {
  std::string host;  // dotted IPv4, IPv6 text, or the name as it came
  std::uint16_t port = 0;
  std::size_t size = 0;  // the bytes it takes, ATYP to port
};

// Reads the address that starts at `bytes` (its ATYP byte); nothing when the bytes are too few,
// the type is unknown, or a name is empty or holds a NUL.
std::optional<SocksAddress> ReadSocksAddress(const std::uint8_t* bytes, std::size_t count);

// Writes `host` (an IPv4 or IPv6 literal, else a name of at most 255 bytes) and `port` as ATYP,
// address and port; false when the name is too long.
bool AppendSocksAddress(const std::string& host, std::uint16_t port, std::string& out);

}  // namespace halyard
