#pragma once

#include <array>
#include <string>

namespace halyard {

struct ProxyStats;

// One protocol's row of the connection page's route table, as texts: connections through the
// tunnel and their bytes (sent and received, KiB), connections reached directly and their
// bytes, and destinations a rule refused. Connections are those open now; for UDP the proxied
// figure is the open associations and the direct one the datagrams sent directly so far.
struct RouteRow {
  std::string protocol;
  std::string proxied;
  std::string proxied_kib;
  std::string direct;
  std::string direct_kib;
  std::string rejected;

  bool operator==(const RouteRow&) const = default;
};

// The rows for HTTP, socks5 TCP and socks5 UDP, from the shared counters as they are now.
std::array<RouteRow, 3> ReadRouteRows(const ProxyStats& stats);

}  // namespace halyard
