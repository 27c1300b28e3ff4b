#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "server/accepted_connection.h"
#include "server/relays/relay_connection.h"
#include "server/sessions/control_connection.h"

namespace halyard {

// What the control port's connections share.
struct ControlPortServices {
  const ControlContext& control;
  const RelayContext* relays = nullptr;  // none: relay openings are refused (closed)
};

// Serves one connection to the control port on the event loop. Its first packet's command
// byte tells what it is: a control connection (4) or a relay (1 HTTP, 2 SOCKS5 TCP, 3 SOCKS5
// UDP). The first packet may carry up to 4096 bytes, as relays' packets do; a control
// connection's packets carry at most 1024. A connection whose first packet is not in whole by
// the open deadline (from `accepted.connected_at`) is closed, however its bytes trickle in;
// a control connection must also have logged in by then. Every kind is served on the event
// loop.
asio::awaitable<void> ServeControlPort(const ControlPortServices& services,
                                       asio::ip::tcp::socket socket, AcceptedConnection accepted);

}  // namespace halyard
