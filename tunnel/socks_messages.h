#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace halyard {

enum SocksCommand : std::uint8_t { kSocksConnect = 1, kSocksBind = 2, kSocksUdpAssociate = 3 };
enum SocksAddressType : std::uint8_t { kSocksIpv4 = 1, kSocksDomainName = 3, kSocksIpv6 = 4 };

inline constexpr std::size_t kSocksReplySize = 10;

// A SOCKS5 request as the front end reads it. The request travels to the proxy server as it
// came; these fields only serve to check its form.
struct SocksRequest {
  std::uint8_t version = 0;
  std::uint8_t command = 0;
  std::uint8_t reserved = 0;
  std::uint8_t address_type = 0;
  std::array<std::uint8_t, 255> address{};  // IPv4: 4 bytes; a name: its bytes; else zeros
  std::array<std::uint8_t, 2> port{};       // network order, as received
};

// The size a request with these first bytes must have: 10 for IPv4, 22 for IPv6, 7 and the
// name's length for a name (a name of one character makes an 8-byte request); 0 when the
// bytes are too few to tell, the address type is unknown or the name is empty.
std::size_t SocksRequestSize(const std::uint8_t* bytes, std::size_t count);

// False for an address type other than IPv4, name and IPv6, an empty name, and fewer bytes
// than the address type implies. An IPv6 request keeps zero address and port.
bool ParseSocksRequest(const std::uint8_t* bytes, std::size_t count, SocksRequest& request);

// The 10-byte reply: version, reply code, 0, address type 1, the address (network order)
// and the port (host order, written in network order). Always succeeds.
bool BuildSocksReply(std::uint8_t version, std::uint8_t reply_code, std::uint32_t address_net,
                     std::uint16_t port, std::uint8_t* reply);

}  // namespace halyard
