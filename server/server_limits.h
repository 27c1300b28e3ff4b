#pragma once

#include <chrono>
#include <cstddef>

namespace halyard {

// What one address, or everybody together, may hold of the service before it has proved to
// be a client: the caps and deadlines that keep the control port open to real clients while
// others connect and trickle bytes. Every field is a command-line option.
struct ServerLimits {
  // A connection must have logged in, or opened its relay (its first packet in whole), this
  // long after its connect, whatever bytes arrive meanwhile.
  std::chrono::milliseconds open_deadline{30'000};
  // Connections not yet logged in or opened as a relay, from one source address. A page load
  // through one client (or many clients behind one NAT) opens dozens of relays at once.
  std::size_t max_pending_per_source = 128;
  // ... and from all addresses together.
  std::size_t max_pending = 4096;
  // Connections on the control port in all, relays included; more are closed at once.
  std::size_t max_connections = 20'000;
};

}  // namespace halyard
