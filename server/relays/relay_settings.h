#pragma once

#include <chrono>

namespace halyard {

// The relays' own time-outs. Tests shorten them.
struct RelayTimings {
  // A relay on which nothing moved either way for this long ends. Clients end theirs after
  // 70 s; the server waits a little longer so that the client's limit decides.
  std::chrono::milliseconds idle{75'000};
  // Once one side of a stream relay has ended its sending, the other side's silence ends the
  // relay after this long (longer than the clients' own limit, for the same reason).
  std::chrono::milliseconds half_close_idle{75'000};
  // Connecting to a destination, every address of its name together (resolving the name
  // takes what the C library's resolver takes).
  std::chrono::milliseconds connect{10'000};
  // How often a relay checks that its session is still live; it ends with the session.
  std::chrono::milliseconds session_check{1000};
  // An HTTP request head must be in whole this long after its first byte arrived; a head
  // that trickles in slower is answered with 408 and the connection closed.
  std::chrono::milliseconds http_head{30'000};
};

// What every relay connection of a server works with.
struct RelaySettings {
  // Destinations on the server's loopback and in private ranges are allowed: for tests,
  // demos and benchmarks on one machine.
  bool allow_private = false;
  RelayTimings timings;
  std::chrono::milliseconds between_reads{15'000};  // between the partial reads of a packet
  std::chrono::milliseconds close_grace{2000};      // a graceful close's wait for the client
};

}  // namespace halyard
