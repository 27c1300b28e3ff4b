#pragma once

#include "server/control_connection.h"
#include "tunnel/shared_socket.h"

namespace halyard {

// Serves one connection to the control port. Its first packet's command byte tells what it
// is: a control connection (4) or a relay (1 HTTP, 2 SOCKS5 TCP, 3 SOCKS5 UDP). Relays are
// refused (the connection is closed) until the relay side is served. Returns when the
// connection is over; the caller closes the socket.
void ServeControlPort(const ControlContext& context, SharedSocket& socket);

}  // namespace halyard
