#pragma once

#include "server/relays/relay_connection.h"
#include "server/sessions/control_connection.h"
#include "tunnel/shared_socket.h"

namespace halyard {

// Serves one connection to the control port. Its first packet's command byte tells what it
// is: a control connection (4) or a relay (1 HTTP, 2 SOCKS5 TCP, 3 SOCKS5 UDP). The first
// packet may carry up to 4096 bytes, as relays' packets do; a control connection's packets
// carry at most 1024. Relays are served with `relays`; without it they are refused (the
// connection is closed). A connection that has not logged in or opened its relay by the
// open deadline (from `accepted.connected_at`) is closed, however its bytes trickle in.
// Returns when the connection is over; the caller closes the socket.
void ServeControlPort(const ControlContext& context, SharedSocket& socket,
                      AcceptedConnection& accepted, const RelayContext* relays = nullptr);

}  // namespace halyard
