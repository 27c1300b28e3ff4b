/*
 * Turns the address part of SOCKS5 messages into destinations and socket addresses back into that
 * form, and builds replies. Requests and UDP datagrams are parsed here on their way in; source
 * addresses and reply codes are encoded on the way out. Nothing is kept between calls.
 */
#include "server/relays/relay_socks_codec.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <string_view>

namespace halyard {

namespace {

// Network byte order to a host number: bytes 0x01 0xBB give 256 + 187 = 443.
std::uint16_t PortAt(const std::uint8_t* bytes) {
  return static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
}

// The port is already in network order, so its bytes are copied without swapping.
void WritePort(std::uint16_t port_net, std::uint8_t* out) { std::memcpy(out, &port_net, 2); }

}  // namespace

// The status starts as kMalformed, so each early return for short input reports that with size 0.
// Bytes beyond the address are allowed: in a datagram they are the data, which starts after `size`
// bytes.
SocksDestination ParseSocksDestination(const std::uint8_t* bytes, std::size_t count) {
  SocksDestination result;
  if (count < 1) return result;
  switch (bytes[0]) {
    case kSocksIpv4:
      if (count < 1 + 4 + 2) return result;
      result.destination.port = PortAt(bytes + 5);
      result.destination.address = SocketAddress::Ipv4(bytes + 1, result.destination.port);
      result.size = 1 + 4 + 2;
      break;
    case kSocksIpv6:
      if (count < 1 + 16 + 2) return result;
      result.destination.port = PortAt(bytes + 17);
      result.destination.address = SocketAddress::Ipv6(bytes + 1, result.destination.port);
      result.size = 1 + 16 + 2;
      break;
    case kSocksDomainName: {
      if (count < 2) return result;
      const std::size_t length = bytes[1];
      // Checked before the name and port are read. An 11-byte name needs 2 + 11 + 2 = 15 bytes.
      if (length == 0 || count < 2 + length + 2) return result;
      std::string_view name(reinterpret_cast<const char*>(bytes + 2), length);
      std::optional<Destination> destination =
          DestinationFromHost(name, PortAt(bytes + 2 + length));
      if (!destination) return result;
      result.destination = std::move(*destination);
      result.size = 2 + length + 2;
      break;
    }
    default:
      result.status = SocksDestination::Status::kUnsupportedType;
      return result;
  }
  result.status = SocksDestination::Status::kOk;
  return result;
}

// `out` needs room for kMaxSocksAddressSize bytes, as nothing here checks it.
std::size_t EncodeSocksAddress(const sockaddr* address, std::uint8_t* out) {
  if (address->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    out[0] = kSocksIpv4;
    std::memcpy(out + 1, &v4->sin_addr, 4);
    WritePort(v4->sin_port, out + 5);
    return 1 + 4 + 2;
  }
  if (address->sa_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
      // A mapped address holds its IPv4 part in the last 4 of its 16 bytes, hence the offset 12.
      out[0] = kSocksIpv4;
      std::memcpy(out + 1, v6->sin6_addr.s6_addr + 12, 4);
      WritePort(v6->sin6_port, out + 5);
      return 1 + 4 + 2;
    }
    out[0] = kSocksIpv6;
    std::memcpy(out + 1, &v6->sin6_addr, 16);
    WritePort(v6->sin6_port, out + 17);
    return 1 + 16 + 2;
  }
  return 0;
}

std::uint8_t SocksReplyCodeFor(DestinationError error) {
  switch (error) {
    case DestinationError::kNone:
      return kSocksSucceeded;
    case DestinationError::kRefused:
      return kSocksNotAllowed;
    case DestinationError::kConnectionRefused:
      return kSocksConnectionRefused;
    case DestinationError::kNetworkUnreachable:
      return kSocksNetworkUnreachable;
    case DestinationError::kNotFound:
    case DestinationError::kHostUnreachable:
    case DestinationError::kTimedOut:
      return kSocksHostUnreachable;
    // Shares the general failure below with any value not listed, such as kStopped.
    case DestinationError::kFailed:
      break;
  }
  return kSocksGeneralFailure;
}

std::array<std::uint8_t, kSocksReplySize> SocksReply(std::uint8_t code, const sockaddr* bound) {
  std::uint32_t address_net = 0;
  std::uint16_t port = 0;
  if (bound != nullptr && bound->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(bound);
    address_net = v4->sin_addr.s_addr;
    // The port goes to BuildSocksReply in host order, the address in network order.
    port = ntohs(v4->sin_port);
  }
  std::array<std::uint8_t, kSocksReplySize> reply{};
  BuildSocksReply(5, code, address_net, port, reply.data());
  return reply;
}

}  // namespace halyard
