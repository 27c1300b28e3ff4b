#pragma once

#include <chrono>

namespace halyard {

// Every time-out of the reference service. Tests shorten them.
struct ServerTimings {
  // A connection that sends nothing for this long ends; a new connection must also have
  // logged in within it. Clients send a heartbeat every 30 s.
  std::chrono::milliseconds idle{150'000};
  std::chrono::milliseconds between_reads{15'000};   // between the partial reads of one packet
  std::chrono::milliseconds send_wait{120'000};      // writable, before each answer
  std::chrono::milliseconds list_send_wait{70'000};  // writable, before the server list
  // After the server ends a session (close notice, refusal), how long it waits for the
  // client's acknowledgement and close before it closes the connection itself.
  std::chrono::milliseconds close_grace{2000};
  std::chrono::milliseconds admin_io{5000};  // one admin request, read and answer
};

}  // namespace halyard
