#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "http/destination_address.h"
#include "platform/socket.h"
#include "proxy/far_end.h"
#include "proxy/proxy_stats.h"
#include "proxy/route_hooks.h"
#include "proxy/tunnel_relay.h"

namespace halyard {

// The far side of a UDP association while rules are in force, decided per datagram: PROXY
// datagrams go to the tunnel's association as they came; DIRECT ones leave, unwrapped, from a
// UDP socket of this connection's own, and what their destinations answer comes back wrapped as
// SOCKS5 UDP replies; REJECT ones are dropped. The relay waits on one epoll descriptor that
// holds the tunnel connection and the direct socket.
class RoutedDatagrams final : public FarEnd {
 public:
  RoutedDatagrams(FarEnd& tunnel, const RouteHooks& route, const RelaySetting& setting);
  // False when the direct socket or the epoll descriptor could not be made.
  bool ready() const { return epoll_.valid() && direct_.valid(); }

  int fd() const override { return epoll_.fd(); }
  bool HasBuffered() const override { return tunnel_.HasBuffered(); }
  Sent Send(std::span<const std::uint8_t> bytes, bool whole_datagram) override;
  ReadEnd Read(std::vector<iovec>& pieces, bool gather) override;
  bool LastReadCounted() const override { return counted_; }

 private:
  // Where a direct datagram to `host` goes; nothing when it has no address.
  std::optional<SocketAddress> AddressOf(const std::string& host, std::uint16_t port,
                                         const route::Verdict& verdict);
  bool ReadDirect(std::vector<iovec>& pieces);

  FarEnd& tunnel_;
  const RouteHooks& route_;
  const RelaySetting& setting_;
  ProxyStats& stats_;
  Socket direct_;  // AF_INET6 taking IPv4 too, or AF_INET where IPv6 is off
  Socket epoll_;
  std::map<std::string, std::optional<SocketAddress>> addresses_;  // by host, looked up once
  std::vector<SocketAddress> destinations_;  // answers are taken only from these
  std::vector<std::uint8_t> header_;
  std::vector<std::uint8_t> room_;
  bool counted_ = false;
};

}  // namespace halyard
