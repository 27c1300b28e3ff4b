#pragma once

#include <chrono>

#include "tunnel/shared_socket.h"

namespace halyard {

// Holds an answer back for `delay`. Ends early when the connection's receiving side ends
// (the client hung up, or the server is stopping), so a pause never holds up a stop. Data the
// client sends meanwhile waits in the socket. False when the pause ended early.
bool PauseBeforeAnswer(SharedSocket& socket, std::chrono::milliseconds delay);

}  // namespace halyard
