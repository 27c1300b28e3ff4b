#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/socket.h"
#include "proxy/connection_context.h"
#include "proxy/proxy_stats.h"
#include "proxy/relay_place.h"
#include "proxy/route_hooks.h"
#include "proxy/service.h"
#include "proxy/socket_set.h"
#include "proxy/tunnel_relay.h"
#include "proxy/udp_sender_rule.h"

namespace halyard {

// One connection of the SOCKS5 port: the greeting (no authentication, whatever is offered),
// the request, and then a CONNECT relayed through the proxy server (code 2), a UDP
// association relayed through it (code 3), or a BIND refused. The request goes to the proxy
// server as it came and is never resolved here, unless rules are in force and send its
// destination direct.
class SocksService final : public Service {
 public:
  // `host_address`: this machine's IPv4 address (network order), the BND.ADDR of a CONNECT's
  // reply.
  explicit SocksService(std::uint32_t host_address) : host_address_(host_address) {}

  bool HandleConnection(ConnectionContext& context) override;

  // -1 when setting the client socket's options failed, else 0.
  static int RelayTcp(const Socket& client, const Socket& relay, const RelaySetting& setting);
  // -1 when setting the association socket's options failed, else 0. Datagrams are taken only
  // from the senders `senders` admits. With rules in force (`route`), each datagram goes where
  // its destination's route says.
  static int RelayUdp(const Socket& association, const Socket& udp, UdpSenderRule senders,
                      const RelaySetting& setting, const RouteHooks* route = nullptr);

 private:
  // The exchange with the client up to the end of the command; false on error.
  bool Converse(ConnectionContext& context, const RelaySetting& setting);
  // With rules in force: serves a CONNECT whose destination is DIRECT (from this machine,
  // without a place in the account's count) or REJECT (reply 2); false when it goes through
  // the tunnel.
  bool ServeByRule(ConnectionContext& context, const RelaySetting& setting,
                   const std::uint8_t* request, std::size_t count);
  void HandleConnect(ConnectionContext& context, const RelaySetting& setting,
                     const std::uint8_t* request, std::size_t count);
  void HandleUdpAssociate(ConnectionContext& context, const RelaySetting& setting,
                          const std::uint8_t* request, std::size_t count,
                          std::uint16_t declared_port);
  // Takes a place in the account's count and opens the relay `command` on a new connection to
  // the proxy server in `server`, waiting again whenever the server refuses it for the limit.
  // The server's reply code, or kNoPlace / kNotReached.
  int OpenWithPlace(ConnectionContext& context, const RelaySetting& setting,
                    std::atomic<std::uint32_t>& counter, ServedSocket& server,
                    const std::uint8_t* request, std::size_t count, std::uint8_t command);
  // Sends the 10-byte reply; false when that failed.
  bool Reply(std::uint8_t reply_code, std::uint32_t address_net, std::uint16_t port);
  void CleanUp();

  std::uint32_t host_address_;
  std::uint8_t version_ = 0;         // the first byte of the greeting, repeated in the reply
  std::optional<RelayPlace> place_;  // of the CONNECT or the association
  ServedSocket client_;
  ServedSocket relay_;
  ServedSocket direct_;  // a CONNECT's destination, reached directly
  ServedSocket udp_;
  ServedSocket association_;
};

}  // namespace halyard
