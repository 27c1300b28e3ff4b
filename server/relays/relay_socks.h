#pragma once

#include <cstddef>
#include <cstdint>

#include "server/relays/relay_client.h"
#include "server/relays/relay_settings.h"
#include "server/relays/relay_watch.h"

namespace halyard {

// Serves a SOCKS5 UDP relay (command 3) whose opening packet carried the UDP ASSOCIATE
// request: answers with the 10-byte reply, then sends each datagram the client's packets
// carry (RSV, FRAG, ATYP, address, port, data) to its destination from the relay's own UDP
// socket, and returns every datagram that comes back in one packet, behind the header with
// its source address.
RelayClose RunSocksUdp(RelayClient& client, RelayWatch& watch, const RelaySettings& settings,
                       const std::uint8_t* request, std::size_t size);

}  // namespace halyard
