#include "tunnel/socks_messages.h"

#include <algorithm>
#include <cstring>

namespace halyard {

namespace {

// Copies up to `wanted` bytes from `offset`, as many as arrived.
void CopyReceived(const std::uint8_t* bytes, std::size_t count, std::size_t offset,
                  std::size_t wanted, std::uint8_t* out) {
  if (offset >= count) return;
  std::memcpy(out, bytes + offset, std::min(wanted, count - offset));
}

}  // namespace

bool ParseSocksRequest(const std::uint8_t* bytes, std::size_t count, SocksRequest& request) {
  if (count < kMinSocksRequestSize) return false;
  request = SocksRequest{};
  request.version = bytes[0];
  request.command = bytes[1];
  request.address_type = bytes[3];
  switch (request.address_type) {
    case kSocksIpv4:
      CopyReceived(bytes, count, 4, 4, request.address.data());
      CopyReceived(bytes, count, 8, 2, request.port.data());
      return true;
    case kSocksIpv6:
      return true;
    case kSocksDomainName: {
      const std::size_t length = bytes[4];
      CopyReceived(bytes, count, 5, length, request.address.data());
      CopyReceived(bytes, count, 5 + length, 2, request.port.data());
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
  reply[8] = static_cast<std::uint8_t>(port >> 8);
  reply[9] = static_cast<std::uint8_t>(port & 0xFF);
  return true;
}

}  // namespace halyard
