#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace halyard {

struct Endpoint {
  std::uint32_t ipv4_net = 0;
  std::uint16_t port = 0;
};

struct UdpRoundTripPlan {
  Endpoint echo;                  // the UDP echo the datagrams are for
  std::optional<Endpoint> socks;  // through this SOCKS5 proxy's UDP ASSOCIATE, else directly
  double seconds = 5;             // how long to go on
  std::size_t payload = 64;       // bytes of data in each datagram
};

// Sends one datagram at a time to the echo and waits for it to come back (at most 500 ms, then
// it counts as lost), for the planned time. Prints one line, "round_trips=N seconds=S lost=L";
// returns 0, or 1 when the association could not be set up.
int RunUdpRoundTrips(const UdpRoundTripPlan& plan);

}  // namespace halyard
