#pragma once

#include <cstdint>

namespace halyard {

// Sends every datagram that reaches 127.0.0.1:`port` back to its sender, until the process
// is ended.
int RunUdpEcho(std::uint16_t port);

}  // namespace halyard
