#pragma once

#include <cstdint>
#include <string>

#include "platform/event_target.h"
#include "platform/socket.h"

namespace halyard {

// A listening TCP socket on `local_ip` (dotted) and `port` (0: one the system picks), with
// address reuse on. On failure nothing is returned and the reason is posted to `owner` as
// an ErrorMessage event.
Socket MakeListeningSocket(const std::string& local_ip, std::uint16_t port, EventTarget* owner);

// The local port a socket is bound to; 0 when it cannot be read.
std::uint16_t LocalPortOf(int fd);

}  // namespace halyard
