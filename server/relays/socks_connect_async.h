#pragma once

#include <cstdint>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "server/accepted_connection.h"
#include "server/relays/relay_connection.h"

namespace halyard {

// Serves a SOCKS5 CONNECT relay (command 2) on the event loop, from its opening packet
// (`first`, whose payload `request` is the SOCKS5 request as the application sent it) to its
// end: admits it (a live session, a relay left), connects to the destination, answers with
// one packet holding the 10-byte reply (REP 0 and the bound IPv4 address, or the reason it
// failed), then relays; the connection is closed as the relay's end asks.
asio::awaitable<void> ServeSocksConnectAsync(const RelayContext& context,
                                             asio::ip::tcp::socket client, CommandBlock first,
                                             std::vector<std::uint8_t> request,
                                             AcceptedConnection accepted);

}  // namespace halyard
