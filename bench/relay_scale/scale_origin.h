#pragma once

#include <cstdint>

namespace halyard {

// The origin the held relays lead to: one thread with epoll, so that ten thousand idle
// connections cost it a descriptor each and nothing more. Every request head ("\r\n\r\n")
// is answered at once with a 64-byte body; the connection stays open. Runs until the process
// is ended; 1 when the port cannot be had.
int RunScaleOrigin(std::uint16_t port);

}  // namespace halyard
