#pragma once

#include <chrono>

#include "tunnel/shared_socket.h"

namespace halyard {

// Ends the server's side of a connection after its last packet: sends the end of the stream,
// then reads and drops what the client still sends until it closes or `grace` runs out, so
// the last packet is not cut off by a reset. The caller closes the socket afterwards.
void LingeringClose(SharedSocket& socket, std::chrono::milliseconds grace);

}  // namespace halyard
