#pragma once

#include <sys/socket.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "http/destination_address.h"
#include "server/relays/destination_connect.h"
#include "tunnel/relay_limit.h"
#include "tunnel/socks_messages.h"

namespace halyard {

// SOCKS5 reply codes the server sends.
enum SocksReplyCode : std::uint8_t {
  kSocksSucceeded = 0,
  kSocksGeneralFailure = 1,
  kSocksNotAllowed = 2,  // the destination policy refused it
  kSocksNetworkUnreachable = 3,
  kSocksHostUnreachable = 4,
  kSocksConnectionRefused = 5,
  kSocksCommandNotSupported = 7,
  kSocksAddressTypeNotSupported = 8,
};
// The answer to a relay beyond the account's max_connections: a code of its own, so that the
// client can tell it from a refused destination and wait for a place.
inline constexpr std::uint8_t kSocksNoRelayLeft = kSocksReplyRelayLimit;

struct SocksDestination {
  enum class Status { kOk, kMalformed, kUnsupportedType };
  Status status = Status::kMalformed;
  Destination destination;
  std::size_t size = 0;  // bytes of ATYP, address and port
};

// Reads ATYP, address and port (ATYP 1 IPv4, 3 a name of 1 to 255 bytes, 4 IPv6) from the
// start of `bytes`.
SocksDestination ParseSocksDestination(const std::uint8_t* bytes, std::size_t count);

// The longest ATYP, address and port: an IPv6 address.
inline constexpr std::size_t kMaxSocksAddressSize = 1 + 16 + 2;
// Writes ATYP, address and port of an IPv4 or IPv6 `address` (an IPv4-mapped IPv6 address as
// IPv4) and returns their size; 0 for other families.
std::size_t EncodeSocksAddress(const sockaddr* address, std::uint8_t* out);

std::uint8_t SocksReplyCodeFor(DestinationError error);

// The 10-byte reply: version 5, `code`, 0, ATYP 1, the IPv4 address and port of `bound` (zeros
// when it is null or not IPv4).
std::array<std::uint8_t, kSocksReplySize> SocksReply(std::uint8_t code, const sockaddr* bound);

}  // namespace halyard
