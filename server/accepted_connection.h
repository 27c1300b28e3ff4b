#pragma once

#include <chrono>
#include <cstdint>

#include "server/pending_gate.h"

namespace halyard {

// One accepted connection as its handler gets it.
struct AcceptedConnection {
  std::uint32_t peer = 0;  // the peer's IPv4 address, network order
  std::chrono::steady_clock::time_point connected_at;
  // Its place among the connections not yet proved to be clients, when a gate counts them;
  // the handler releases it once the connection has proved itself.
  PendingGate::Ticket pending;
};

}  // namespace halyard
