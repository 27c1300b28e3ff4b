#pragma once

#include <cstddef>
#include <cstdint>

#include "http/destination_address.h"
#include "server/relays/relay_client.h"
#include "server/relays/relay_settings.h"

namespace halyard {

struct SocksRequestCheck {
  std::uint8_t reply = 0;  // kSocksSucceeded, or the reply code that refuses the request
  Destination destination;
};

// Checks a SOCKS5 request (VER 5, CMD, RSV, ATYP, address, port) for `command`: REP 1 for a
// malformed request or another version, 7 for another command, 8 for an unknown address
// type.
SocksRequestCheck CheckSocksRequest(const std::uint8_t* request, std::size_t size,
                                    std::uint8_t command);

}  // namespace halyard
