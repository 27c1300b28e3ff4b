#include "control/figures/route_figures.h"

#include <gtest/gtest.h>

#include "proxy/proxy_stats.h"

namespace halyard {
namespace {

// Each protocol's row takes its own counters of each route, and no other protocol's.
TEST(RouteFigures, EachRowShowsItsProtocolOnTheThreeRoutes) {
  ProxyStats stats;
  stats.http_connections = 2;
  stats.http_bytes_sent = 1024;
  stats.http_bytes_received = 2048;
  stats.direct_http.live = 1;
  stats.direct_http.opened = 9;  // not shown: the open ones are
  stats.direct_http.bytes_received = 512;
  stats.rejected_http = 4;
  stats.tcp_connections = 3;
  stats.direct_tcp.live = 5;
  stats.direct_tcp.bytes_sent = std::uint64_t{6} << 30;  // past 32 bits
  stats.rejected_tcp = 7;
  stats.udp_associations = 1;
  stats.udp_bytes_received = 10240;
  stats.direct_udp.live = 0;
  stats.direct_udp.opened = 12;  // datagrams
  stats.direct_udp.bytes_sent = 256;
  stats.direct_udp.bytes_received = 256;
  stats.rejected_udp = 8;

  const std::array<RouteRow, 3> rows = ReadRouteRows(stats);
  EXPECT_EQ(rows[0], (RouteRow{"HTTP", "2", "3.00", "1", "0.50", "4"}));
  EXPECT_EQ(rows[1], (RouteRow{"socks5 TCP", "3", "0.00", "5", "6291456.00", "7"}));
  EXPECT_EQ(rows[2], (RouteRow{"socks5 UDP", "1", "10.00", "12", "0.50", "8"}));
}

}  // namespace
}  // namespace halyard
