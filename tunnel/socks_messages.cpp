/*
 * Measures, checks and builds SOCKS5 messages in buffers the caller provides. ParseSocksRequest
 * relies on SocksRequestSize to turn away short or unknown input before it copies anything, so the
 * two switches must agree on the address types.
 */
#include "tunnel/socks_messages.h"

#include <cstring>

namespace halyard {

std::size_t SocksRequestSize(const std::uint8_t* bytes, std::size_t count) {
  if (count < 5) return 0;  // VER, CMD, RSV, ATYP and the first address byte
  switch (bytes[3]) {
    case kSocksIpv4:
      return 10;
    case kSocksIpv6:
      return 22;
    case kSocksDomainName:
      // Four header bytes, the length byte, the name and two port bytes: a name of 9 characters
      // makes 16.
      return bytes[4] == 0 ? 0 : 7 + std::size_t{bytes[4]};
    default:
      return 0;
  }
}

bool ParseSocksRequest(const std::uint8_t* bytes, std::size_t count, SocksRequest& request) {
  const std::size_t size = SocksRequestSize(bytes, count);
  // Bytes beyond size are accepted and ignored; a refusal here leaves request untouched.
  if (size == 0 || count < size) return false;
  request = SocksRequest{};
  request.version = bytes[0];
  request.command = bytes[1];
  request.address_type = bytes[3];
  switch (request.address_type) {
    case kSocksIpv4:
      std::memcpy(request.address.data(), bytes + 4, 4);
      std::memcpy(request.port.data(), bytes + 8, 2);
      return true;
    case kSocksIpv6:
      return true;
    case kSocksDomainName: {
      const std::size_t length = bytes[4];
      // The length byte is at most 255, exactly what address can hold.
      std::memcpy(request.address.data(), bytes + 5, length);
      std::memcpy(request.port.data(), bytes + 5 + length, 2);
      return true;
    }
    default:
      return false;
  }
}

bool BuildSocksReply(std::uint8_t version, std::uint8_t reply_code, std::uint32_t address_net,
                     std::uint16_t port, std::uint8_t* reply) {
  reply[0] = version;
  reply[1] = reply_code;
  reply[2] = 0;
  reply[3] = kSocksIpv4;
  std::memcpy(reply + 4, &address_net, 4);
  // High byte first: port 1080 (0x0438) is written as 04 38.
  reply[8] = static_cast<std::uint8_t>(port >> 8);
  reply[9] = static_cast<std::uint8_t>(port & 0xFF);
  return true;
}

}  // namespace halyard
