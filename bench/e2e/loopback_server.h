#pragma once

#include <cstdint>
#include <functional>

#include "platform/socket.h"

namespace halyard {

// Listens on loopback `port` and serves every accepted connection on a thread of its own with
// `serve`; finished threads are joined as new connections come. Runs until the process is
// ended; 1 (with a line on stderr naming `what`) when the port cannot be had.
int ServeLoopback(std::uint16_t port, const char* what, const std::function<void(Socket)>& serve);

}  // namespace halyard
