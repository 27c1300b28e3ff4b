/*
 * Builds the route table's three rows from the shared counters. The tunnel figures come through
 * ReadProxyCounters, the direct and refused ones are loaded here from ProxyStats. These are
 * separate relaxed loads, so one row can mix values from slightly different moments.
 */
#include "control/figures/route_figures.h"

#include <atomic>
#include <cstdint>

#include "control/figures/connection_figures.h"
#include "proxy/proxy_stats.h"

namespace halyard {

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

RouteRow RowOf(const char* protocol, std::uint64_t proxied, std::uint64_t proxied_bytes,
               std::uint64_t direct, const RouteFigures& direct_figures,
               const std::atomic<std::uint64_t>& rejected) {
  // Both directions are added before KibText rounds, so the cell is rounded once: 5 bytes each way
  // give "0.01", where two rounded cells would add up to 0.00.
  return RouteRow{protocol,
                  std::to_string(proxied),
                  KibText(proxied_bytes),
                  std::to_string(direct),
                  KibText(direct_figures.bytes_sent.load(kRelaxed) +
                          direct_figures.bytes_received.load(kRelaxed)),
                  std::to_string(rejected.load(kRelaxed))};
}

}  // namespace

std::array<RouteRow, 3> ReadRouteRows(const ProxyStats& stats) {
  const ProxyCounters tunnel = ReadProxyCounters(stats);
  // UDP takes `opened` where the other two take `live`, so its direct cell does not count what is
  // open now.
  return {
      RowOf("HTTP", tunnel.http_connections, tunnel.http_bytes_sent + tunnel.http_bytes_received,
            stats.direct_http.live.load(kRelaxed), stats.direct_http, stats.rejected_http),
      RowOf("socks5 TCP", tunnel.tcp_connections, tunnel.tcp_bytes_sent + tunnel.tcp_bytes_received,
            stats.direct_tcp.live.load(kRelaxed), stats.direct_tcp, stats.rejected_tcp),
      RowOf("socks5 UDP", tunnel.udp_associations,
            tunnel.udp_bytes_sent + tunnel.udp_bytes_received,
            stats.direct_udp.opened.load(kRelaxed), stats.direct_udp, stats.rejected_udp),
  };
}

}  // namespace halyard
