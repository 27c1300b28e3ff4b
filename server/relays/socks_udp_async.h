#pragma once

#include <cstdint>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "server/accepted_connection.h"
#include "server/relays/relay_connection.h"

namespace halyard {

// Serves a SOCKS5 UDP relay (command 3) on the event loop, from its opening packet (`first`,
// whose payload `request` is the UDP ASSOCIATE request) to its end: admits it, answers with
// the 10-byte reply naming the relay's UDP port, then sends each datagram the client's
// packets carry (RSV, FRAG, ATYP, address, port, data) to its destination from the relay's
// own UDP socket, and returns every datagram that comes back in one packet, behind the header
// with its source address. Fragments, malformed datagrams, refused or unresolved destinations
// and datagrams coming back larger than a client takes are dropped.
asio::awaitable<void> ServeSocksUdpAsync(const RelayContext& context, asio::ip::tcp::socket client,
                                         CommandBlock first, std::vector<std::uint8_t> request,
                                         AcceptedConnection accepted);

}  // namespace halyard
