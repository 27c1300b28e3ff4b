/*
 * Serves one SOCKS client from its greeting to the end of its relay. Converse reads the greeting
 * and one request, then hands a CONNECT to the rules or the tunnel and a UDP ASSOCIATE to the
 * tunnel's association. The tunnel paths go through OpenWithPlace, which holds them to the
 * account's limit, and a relay starts only after a success reply was sent. The sockets, the
 * version byte and the place are members that these steps share, and CleanUp releases them at the
 * end.
 */
#include "proxy/socks_service.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <array>
#include <string>

#include "platform/net.h"
#include "proxy/connection_registry.h"
#include "proxy/direct_connect.h"
#include "proxy/direct_relay.h"
#include "proxy/local_ends.h"
#include "proxy/open_tunnel.h"
#include "proxy/reject_log.h"
#include "proxy/relay_loop.h"
#include "proxy/relay_setting.h"
#include "proxy/routed_datagrams.h"
#include "proxy/run_log.h"
#include "proxy/socks_address.h"
#include "proxy/tunnel_far_end.h"
#include "tunnel/error_stamp.h"
#include "tunnel/relay_limit.h"
#include "tunnel/socket_helper.h"
#include "tunnel/socks_messages.h"

namespace halyard {

namespace {

// Ample for one message: the longest CONNECT by name takes 4 + 1 + 255 + 2 = 262 bytes.
constexpr std::size_t kReceiveRoom = 1024;
constexpr std::uint8_t kReplySucceeded = 0;
constexpr std::uint8_t kReplyFailed = 1;
constexpr std::uint8_t kReplyNotAllowed = 2;
constexpr std::uint8_t kReplyHostUnreachable = 4;
constexpr std::uint8_t kReplyRefused = 5;
// OpenWithPlace's results besides the server's reply code.
constexpr int kNoPlace = -2;     // no place became free in time: the client gets reply 1
constexpr int kNotReached = -3;  // the server could not be reached: the client gets no reply
constexpr std::size_t kMinGreetingSize = 3;

RelayProfile TcpProfile() {
  ProxyStats& stats = GlobalProxyStats();
  RelayTexts texts;
  texts.send_to_server_failed = "TCP发送数据到服务器失败,错误码:%s%d";
  texts.read_header_failed = "TCP读取服务器数据错误,错误码:%s%d";
  texts.read_payload_failed = "TCP读取服务器数据错误,错误码:%s%d";
  texts.too_long = "TCP接收服务器数据错误,错误码:%s%d";
  texts.zero_length = "TCP 接收服务器的数据长度为:%s0";
  texts.send_to_client_failed = "TCP发送到客户端数据错误,错误码:%s%d";
  return RelayProfile{kCommandSocksTcp,     kMaxStreamPayloadFromServer, 5,
                      stats.tcp_bytes_sent, stats.tcp_bytes_received,    texts};
}

RelayProfile UdpProfile() {
  ProxyStats& stats = GlobalProxyStats();
  RelayTexts texts;
  texts.send_to_server_failed = "UDP发到服器数据错误,错误码:%s%d";
  texts.read_header_failed = "UDP读取代理服务器数据错误,错误码:%s%d";
  texts.read_payload_failed = "UDP读取服务器错误,错误码:%s%d";
  texts.too_long = "UDP接收服务器数据错误,错误码:%s%d";
  texts.zero_length = "UDP 接收服务器的数据长度为:%s0";
  return RelayProfile{kCommandSocksUdp,     kMaxDatagramFromServer,   2,
                      stats.udp_bytes_sent, stats.udp_bytes_received, texts};
}

// Command, payload limit and texts stay empty, because a direct relay exchanges plain bytes with
// the destination and no frames with the tunnel server. Its traffic goes to the direct_tcp
// counters, apart from TcpProfile's.
RelayProfile DirectTcpProfile() {
  ProxyStats& stats = GlobalProxyStats();
  return RelayProfile{0, 0, 5, stats.direct_tcp.bytes_sent, stats.direct_tcp.bytes_received, {}};
}

// The destination the request names (ATYP onwards), as the application asked for it.
ConnectionDetails RequestDetails(const std::uint8_t* request, std::size_t count,
                                 ConnectionProtocol protocol, ConnectionRoute route,
                                 const Socket& client) {
  constexpr std::size_t kAddressAt = 3;  // after version, command and reserved byte
  ConnectionDetails details;
  // When the address cannot be read, host and port keep their defaults; the other details are
  // still filled in, so the connection can be listed all the same.
  if (count > kAddressAt) {
    if (std::optional<SocksAddress> address =
            ReadSocksAddress(request + kAddressAt, count - kAddressAt)) {
      details.host = address->host;
      details.port = address->port;
    }
  }
  details.protocol = protocol;
  details.route = route;
  details.local = LocalPairOf(client.fd());
  return details;
}

// The setting with the connection's counters.
RelaySetting CountedSetting(const RelaySetting& setting,
                            ConnectionRegistry::Registration& registration) {
  RelaySetting counted = setting;
  counted.traffic = registration.traffic();
  return counted;
}

}  // namespace

bool SocksService::HandleConnection(ConnectionContext& context) {
  const RelaySetting setting = RelaySettingFor(context);
  client_.Serve(std::move(context.socket), context.client_sockets, context.stop);
  const bool ok = Converse(context, setting);
  CleanUp();
  return ok;
}

// Takes each receive as one whole message, first the greeting and then the request, so the loop
// runs at most twice. True means that the request was handled or a stop came, not that a tunnel
// was opened.
bool SocksService::Converse(ConnectionContext& context, const RelaySetting& setting) {
  std::array<std::uint8_t, kReceiveRoom> received{};
  int step = 1;
  for (;;) {
    // A socket served after the stop was set is not in the set, so nothing would wake the wait
    // below; the flag has to be looked at first.
    if (context.stop.IsSet()) return true;
    if (SocketHelper::WaitReadable(client_.fd(), setting.wait) != 0) return false;
    const long count = ReceiveOnce(client_.fd(), received.data(), received.size());
    if (count <= 0) return false;

    if (step == 1) {  // the greeting; its method list is not read
      step = 2;
      if (count < static_cast<long>(kMinGreetingSize)) return false;
      version_ = received[0];
      if (version_ == 4 || version_ == 5) {
        const std::uint8_t choice[2] = {version_, 0};  // method 0: no authentication
        if (SendOnce(client_.fd(), choice, sizeof choice) <= 0) {
          const int error = LastSocketError();
          PostLogLine(context.owner,
                      FillIn("步骤:%d,向客户端发送数据失败,错误码:%s%d",
                             {std::to_string(step), MakeErrorStamp(), std::to_string(error)}));
          return false;
        }
      }
      continue;
    }

    const auto size = static_cast<std::size_t>(count);
    SocksRequest request;
    if (!ParseSocksRequest(received.data(), size, request)) return false;
    switch (request.command) {
      case kSocksConnect:
        if (!ServeByRule(context, setting, received.data(), size)) {
          HandleConnect(context, setting, received.data(), size);
        }
        return true;
      case kSocksUdpAssociate:
        // The port comes high byte first: 0x13 and 0x88 give 19 * 256 + 136 = 5000.
        HandleUdpAssociate(context, setting, received.data(), size,
                           static_cast<std::uint16_t>(request.port[0] << 8 | request.port[1]));
        return true;
      case kSocksBind:
        PostLogLine(context.owner, "----bind 请求");
        return false;
      default:
        return false;
    }
  }
}

// Takes a place, connects to the tunnel server and returns OpenTunnel's code, or a negative result
// when it did not get that far. A refusal for the limit drops the connection and tries again on a
// new one for as long as TakeAfterRefusal succeeds. After success the socket and the place stay
// held until CleanUp.
int SocksService::OpenWithPlace(ConnectionContext& context, const RelaySetting& setting,
                                std::atomic<std::uint32_t>& counter, ServedSocket& server,
                                const std::uint8_t* request, std::size_t count,
                                std::uint8_t command) {
  place_.emplace(counter, context.max_connections, context.stop);
  if (!place_->Take()) return kNoPlace;
  for (;;) {
    Result<Socket, SocketError> connected =
        SocketHelper::ConnectTcp(context.target.server_ip, context.target.server_port);
    if (!connected) return kNotReached;
    server.Serve(std::move(connected.value()), context.server_sockets, context.stop);
    // Counts as not reached although the connect succeeded; the socket stays open in server until
    // CleanUp closes it.
    if (!SetRelaySocketOptions(server.fd())) return kNotReached;
    const int code = OpenTunnel(request, count, server.fd(), command, setting);
    // Our service marks its refusal for the limit; another one's general failure or refusal
    // may mean the same while every place is taken.
    const bool for_limit = code == kSocksReplyRelayLimit ||
                           ((code == kReplyFailed || code == kReplyRefused) && place_->AtLimit());
    if (!for_limit) return code;
    AwaitTunnelEnd(server.fd(), kTunnelEndWait);
    server.Close();
    if (!place_->TakeAfterRefusal()) return kNoPlace;
  }
}

void SocksService::HandleConnect(ConnectionContext& context, const RelaySetting& setting,
                                 const std::uint8_t* request, std::size_t count) {
  const int code = OpenWithPlace(context, setting, GlobalProxyStats().tcp_connections, relay_,
                                 request, count, kCommandSocksTcp);
  if (code == kNotReached) return;  // the client gets no reply
  const bool opened = code == kReplySucceeded;
  // Each failure that gets this far, kNoPlace included, becomes reply 1: a refusal with code 5
  // from the server reaches the client as 1.
  if (!Reply(opened ? kReplySucceeded : kReplyFailed, host_address_, 0)) return;
  if (!opened) return;
  ConnectionRegistry::Registration registration = GlobalConnectionRegistry().Register(
      RequestDetails(request, count, ConnectionProtocol::kSocksTcp, ConnectionRoute::kTunnel,
                     client_.socket()),
      {&client_.socket()});
  RelayTcp(client_.socket(), relay_.socket(), CountedSetting(setting, registration));
}

// Returns true when the request has been dealt with, be it relayed, rejected or failed, and false
// when the tunnel is to carry it: no rules in force, an unreadable address or a PROXY verdict.
// Nothing has been sent to the client on a false result, so HandleConnect can still give the one
// reply.
bool SocksService::ServeByRule(ConnectionContext& context, const RelaySetting& setting,
                               const std::uint8_t* request, std::size_t count) {
  if (context.route == nullptr || !context.route->RulesDecide()) return false;
  // The request's form was checked: version, command and reserved byte come first.
  constexpr std::size_t kAddressAt = 3;
  std::optional<SocksAddress> address = ReadSocksAddress(request + kAddressAt, count - kAddressAt);
  if (!address) return false;
  const route::Verdict verdict = context.route->decide(address->host, address->port);
  ProxyStats& stats = GlobalProxyStats();
  if (verdict.route == route::Route::kProxy) return false;
  if (verdict.route == route::Route::kReject) {
    stats.rejected_tcp.fetch_add(1, std::memory_order_relaxed);
    GlobalRejectLog().Write(context.owner, "TCP", address->host, address->port, verdict);
    GlobalConnectionRegistry().RecordRefused(
        RequestDetails(request, count, ConnectionProtocol::kSocksTcp, ConnectionRoute::kRejected,
                       client_.socket()));
    Reply(kReplyNotAllowed, host_address_, 0);
    return true;
  }
  // No place is taken here: a direct connection does not go through the tunnel server, so the
  // account's limit does not hold it back.
  ConnectionCount live(stats.direct_tcp);
  Result<bool, DirectConnectError> connected =
      ConnectDirect(address->host, address->port, verdict.addresses, direct_,
                    context.server_sockets, context.stop);
  if (!connected) {
    // A destination that was not reached gives reply 5, and a host without a usable address gives
    // reply 4. Any other error ends the connection without a reply. The tunnel is not tried
    // instead in any of these cases.
    if (connected.error() == DirectConnectError::kNotReached)
      Reply(kReplyRefused, host_address_, 0);
    if (connected.error() == DirectConnectError::kNoAddress ||
        connected.error() == DirectConnectError::kBadHost) {
      Reply(kReplyHostUnreachable, host_address_, 0);
    }
    return true;
  }
  // The options come before the reply, so a client that hears of success has both sockets ready
  // for the relay; if an option fails, it gets no reply.
  if (!SetRelaySocketOptions(client_.fd()) || !SetRelaySocketOptions(direct_.fd()) ||
      !Reply(kReplySucceeded, host_address_, 0)) {
    return true;
  }
  ConnectionRegistry::Registration registration = GlobalConnectionRegistry().Register(
      RequestDetails(request, count, ConnectionProtocol::kSocksTcp, ConnectionRoute::kDirect,
                     client_.socket()),
      {&client_.socket()});
  const RelaySetting counted = CountedSetting(setting, registration);
  StreamLocalEnd local(client_.fd(), counted);
  RunDirectRelay(local, direct_.fd(), DirectTcpProfile(), counted);
  // The registry was given the address of the client's socket, so the entry ends here, ahead of
  // CleanUp, which closes that socket.
  registration.End();
  direct_.Close();
  return true;
}

void SocksService::HandleUdpAssociate(ConnectionContext& context, const RelaySetting& setting,
                                      const std::uint8_t* request, std::size_t count,
                                      std::uint16_t declared_port) {
  // The association is bound where the application reached this service, and serves only
  // the application: its address, and the port it declared (the request's address is only
  // its hint and reaches the server as it came).
  sockaddr_in local{}, peer{};
  socklen_t local_size = sizeof(local), peer_size = sizeof(peer);
  // sockaddr_in describes IPv4 only; another family, or an address that cannot be read, ends the
  // request without a reply.
  if (::getsockname(client_.fd(), reinterpret_cast<sockaddr*>(&local), &local_size) != 0 ||
      ::getpeername(client_.fd(), reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0 ||
      local.sin_family != AF_INET || peer.sin_family != AF_INET) {
    return;
  }
  Result<BoundUdp, SocketError> udp = SocketHelper::OpenUdpSocket(local.sin_addr.s_addr);
  const bool has_port = udp.ok();
  const std::uint16_t udp_port = has_port ? udp.value().port : 0;
  udp_.Serve(has_port ? std::move(udp.value().socket) : Socket(), context.client_sockets,
             context.stop, /*announce=*/has_port);
  // Opened even while rules are in force: they are applied to each datagram later, and the PROXY
  // ones need this association.
  const int code = OpenWithPlace(context, setting, GlobalProxyStats().udp_associations,
                                 association_, request, count, kCommandSocksUdp);
  if (code == kNotReached) return;
  const bool opened = code == kReplySucceeded && has_port;
  if (!Reply(opened ? kReplySucceeded : kReplyFailed, local.sin_addr.s_addr, udp_port)) {
    return;
  }
  if (opened) {
    // The association's datagram socket is reset with the application's connection, which
    // ends the relay at once.
    ConnectionRegistry::Registration registration = GlobalConnectionRegistry().Register(
        RequestDetails(request, count, ConnectionProtocol::kSocksUdp, ConnectionRoute::kTunnel,
                       client_.socket()),
        {&client_.socket(), &udp_.socket()});
    RelayUdp(association_.socket(), udp_.socket(),
             UdpSenderRule(peer.sin_addr.s_addr, declared_port),
             CountedSetting(setting, registration), context.route.get());
  }
}

// Answers in the version that the greeting carried, so it must not run before Converse has read
// one. False means that the reply did not go out, and no caller starts a relay after that.
bool SocksService::Reply(std::uint8_t reply_code, std::uint32_t address_net, std::uint16_t port) {
  std::uint8_t reply[kSocksReplySize];
  BuildSocksReply(version_, reply_code, address_net, port, reply);
  return SendOnce(client_.fd(), reply, sizeof reply) > 0;
}

void SocksService::CleanUp() {
  // The client's side closes first, so the application does not have to sit through the waits for
  // the server below.
  client_.Close();
  direct_.Close();
  udp_.Close();
  // The place goes back once the server has ended the relay too: it gives its own back first.
  for (ServedSocket* server : {&relay_, &association_}) {
    if (server->valid()) AwaitTunnelEnd(server->fd(), kTunnelEndWait);
    server->Close();
  }
  place_.reset();
}

// Blocks until the relay ends. The result is -1 only when the client's socket refuses its options,
// and 0 however the relay itself ended; the server's socket got its options in OpenWithPlace.
int SocksService::RelayTcp(const Socket& client, const Socket& relay, const RelaySetting& setting) {
  if (!SetRelaySocketOptions(client.fd())) return -1;
  StreamLocalEnd local(client.fd(), setting);
  RunRelay(local, relay.fd(), TcpProfile(), setting);
  return 0;
}

// Relays datagrams until the association ends, choosing the far end once at the start. With rules
// in force RoutedDatagrams decides for each datagram; without them, or when its sockets could not
// be made, all datagrams go through the tunnel.
int SocksService::RelayUdp(const Socket& association, const Socket& udp, UdpSenderRule senders,
                           const RelaySetting& setting, const RouteHooks* route) {
  if (!SetRelaySocketOptions(association.fd())) return -1;
  DatagramLocalEnd local(udp.fd(), senders);
  const RelayProfile profile = UdpProfile();
  if (route != nullptr && route->RulesDecide()) {
    TunnelFarEnd tunnel(association.fd(), profile, setting);
    // Holds references to tunnel, the route hooks and setting, so tunnel is declared first and
    // outlives it.
    RoutedDatagrams routed(tunnel, *route, setting);
    if (routed.ready()) {
      RunRelayLoop(local, routed, profile, setting);
      return 0;
    }
  }
  RunRelay(local, association.fd(), profile, setting);
  return 0;
}

}  // namespace halyard
