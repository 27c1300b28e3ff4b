/*
 * Serves one browser connection of the local HTTP port from its first request head to its end.
 * HandleConnection reads a head, answers a PAC request itself, and then takes one of two ways.
 * Without rules the whole connection goes through RelayThroughTunnel to the proxy server; with
 * rules RuleRoutedConnection decides each request and reuses its one upstream while the key stays
 * the same. Both ways take a place before they connect to the server, and try again with the kept
 * bytes when it refuses a relay for the account's limit.
 */
#include "proxy/http_proxy_service.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <chrono>
#include <optional>
#include <string>

#include "http/http_body.h"
#include "http/http_target.h"
#include "platform/net.h"
#include "proxy/connection_registry.h"
#include "proxy/direct_connect.h"
#include "proxy/direct_relay.h"
#include "proxy/http_exchange.h"
#include "proxy/http_local_end.h"
#include "proxy/local_ends.h"
#include "proxy/pac_answer.h"
#include "proxy/proxy_stats.h"
#include "proxy/reject_log.h"
#include "proxy/relay_place.h"
#include "proxy/relay_setting.h"
#include "proxy/request_head_reader.h"
#include "proxy/socket_set.h"
#include "proxy/unfinished_heads.h"
#include "proxy/upstream_channels.h"
#include "tunnel/socket_helper.h"
#include "tunnel/timings.h"

namespace halyard {

namespace {

// What the browser sends is kept up to this size, so that a relay the server refused for the
// account's limit can be sent again.
constexpr std::size_t kKeptLimit = 64 * 1024;

RelayProfile HttpProfile() {
  ProxyStats& stats = GlobalProxyStats();
  RelayTexts texts;
  texts.read_header_failed = "HTTP读取服务器数据错误,错误码:%s%d";
  texts.read_payload_failed = "HTTP读取服务器数据错误,错误码:%s%d";
  texts.too_long = "HTTP接收服务器数据错误,错误码:%s%d";
  texts.zero_length = "接收服务器的数据长度为:%s0";
  texts.send_to_client_failed = "HTTP发送到客户端应用数据错误,错误码:%s%d";
  return RelayProfile{kCommandHttpRelay,     kMaxStreamPayloadFromServer, 2,
                      stats.http_bytes_sent, stats.http_bytes_received,   texts};
}

// The zero command and packet limit go unused, as the direct relay puts nothing into packets.
RelayProfile DirectHttpProfile() {
  ProxyStats& stats = GlobalProxyStats();
  return RelayProfile{0, 0, 2, stats.direct_http.bytes_sent, stats.direct_http.bytes_received, {}};
}

// The answer when no place became free within the relay place wait.
void AnswerNoPlace(const Socket& client) {
  static const std::string body =
      "503 Service Unavailable: no connection of the account became free in time.\n";
  const std::string answer =
      "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
      "Content-Length: " +
      std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  SendAll(client.fd(), answer.data(), answer.size());
}

void Answer(const Socket& client, const std::string& answer) {
  SendAll(client.fd(), answer.data(), answer.size());
}

// The host of a target as the browser wrote it: a name, or an address without brackets.
std::string HostText(const HttpTarget& target) {
  if (!target.destination.name.empty()) return target.destination.name;
  std::string host = target.authority.substr(0, target.authority.rfind(':'));
  if (host.size() >= 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  if (target.authority.front() != '[' && target.authority.find(':') == std::string::npos) {
    host = target.authority;
  }
  return host;
}

std::optional<HttpTarget> TargetOf(const HttpRequestHead& head) {
  return head.method == "CONNECT" ? ParseConnectTarget(head.target)
                                  : ParseAbsoluteHttpTarget(head.target);
}

// A request's connection as the registry lists it; a head that names no target leaves the
// destination empty.
ConnectionDetails HeadDetails(const HttpRequestHead& head, ConnectionRoute route,
                              const Socket& client) {
  ConnectionDetails details;
  if (std::optional<HttpTarget> target = TargetOf(head)) {
    details.host = HostText(*target);
    details.port = target->destination.port;
  }
  details.protocol =
      head.method == "CONNECT" ? ConnectionProtocol::kHttpConnect : ConnectionProtocol::kHttp;
  details.route = route;
  details.local = LocalPairOf(client.fd());
  return details;
}

std::atomic<std::uint64_t>* Up(ConnectionTraffic* traffic) {
  return traffic != nullptr ? &traffic->up : nullptr;
}

// An origin closes a kept-alive connection that stays idle, at any time: one that became
// readable between two requests has ended (or sent what no request asked for), and the next
// request goes on a new connection instead of failing on this one.
bool EndedWhileIdle(int fd) {
  return SocketHelper::WaitReadable(fd, std::chrono::milliseconds(0)) == 0;
}

// The connection's requests when rules decide each one. At most one upstream is open at a
// time: a request whose upstream differs from the previous one's waits for that response's
// end (the exchanges follow each other), then the previous upstream closes.
class RuleRoutedConnection {
 public:
  RuleRoutedConnection(ConnectionContext& context, const RelaySetting& setting,
                       ServedSocket& client, std::vector<std::uint8_t>& buffer)
      : context_(context),
        setting_(setting),
        client_(client),
        buffer_(buffer),
        stats_(GlobalProxyStats()),
        proxy_sent_(stats_.http_bytes_sent, 2),
        proxy_received_(stats_.http_bytes_received, 2),
        direct_sent_(stats_.direct_http.bytes_sent, 2),
        direct_received_(stats_.direct_http.bytes_received, 2) {}
  // CloseUpstream must run while the members still exist: it waits for the tunnel's end on server_
  // and clears the tallies' pointers into the registry entry.
  ~RuleRoutedConnection() { CloseUpstream(); }

  // Serves the request whose head `read` is at the start of the buffer; false when the
  // connection ends after it.
  bool Serve(const RequestHeadRead& read) {
    const HttpRequestHead& head = read.head;
    const bool connect = head.method == "CONNECT";
    std::optional<HttpTarget> target = TargetOf(head);
    // Both are checked before anything is decided or sent, so HttpExchange::Run can count on the
    // framing being there.
    if (!target || !RequestBodyFraming(head.headers)) {
      Answer(client_.socket(), HttpErrorResponse(400));
      return false;
    }
    const std::string host = HostText(*target);
    // The decision is taken anew for each request, so two requests of one browser connection may
    // take different routes.
    const route::Verdict verdict = context_.route->decide(host, target->destination.port);
    if (verdict.route == route::Route::kReject) {
      stats_.rejected_http.fetch_add(1, std::memory_order_relaxed);
      GlobalRejectLog().Write(context_.owner, "HTTP", host, target->destination.port, verdict);
      GlobalConnectionRegistry().RecordRefused(
          HeadDetails(head, ConnectionRoute::kRejected, client_.socket()));
      Answer(client_.socket(), HttpErrorResponse(403));
      return false;
    }
    const bool direct = verdict.route == route::Route::kDirect;
    if (connect) {
      // A CONNECT takes over the rest of the browser's connection. The old upstream goes first,
      // and with it its place: PassThroughTunnel takes a place of its own, and with a limit of 1
      // it could otherwise wait for the one held here.
      CloseUpstream();
      if (direct) {
        ConnectDirectTunnel(read, host, target->destination.port, verdict);
      } else {
        PassThroughTunnel(head);
      }
      return false;
    }
    // The route is part of the key, so a destination whose decision changed between two requests
    // gets a new upstream.
    const std::string key = (direct ? "direct " : "proxy ") + target->key;
    if (direct && upstream_ && EndedWhileIdle(server_.fd())) CloseUpstream();
    if (key != upstream_key_ || !upstream_) {
      CloseUpstream();
      if (!(direct ? OpenDirect(host, target->destination.port, verdict) : OpenTunnel())) {
        return false;
      }
      upstream_key_ = key;
      Register(head, direct ? ConnectionRoute::kDirect : ConnectionRoute::kTunnel);
    }
    // Runs again only after a refusal, which a direct exchange cannot return because it passes
    // refusal_possible as false. The steps after the switch may thus assume the tunnel.
    for (;;) {
      HttpExchange exchange{client_.socket(),
                            setting_,
                            buffer_,
                            read.size,
                            head,
                            direct ? direct_sent_ : proxy_sent_,
                            direct ? direct_received_ : proxy_received_,
                            direct ? 0 : kKeptLimit,
                            {}};
      // The origin gets a rewritten head; the tunnel gets the browser's bytes unchanged, from the
      // start of the buffer.
      const std::string outgoing = direct
                                       ? OriginRequestHead(head, target->authority, target->path)
                                       : std::string(buffer_.begin(), buffer_.begin() + read.size);
      const HttpExchange::End end = exchange.Run(outgoing, *upstream_, !direct);
      exchange.sent.Publish();
      exchange.received.Publish();
      switch (end) {
        case HttpExchange::End::kKeepAlive:
          return true;
        case HttpExchange::End::kClose:
          return false;
        case HttpExchange::End::kBroken:
          AbortConnection(client_.fd());
          return false;
        case HttpExchange::End::kRefused:
          break;
      }
      // Refused for the account's limit: the request goes again once a place is free.
      buffer_.insert(buffer_.begin(), exchange.kept.begin(), exchange.kept.end());
      CloseUpstream(/*keep_place=*/true);
      // TakeAfterRefusal needs the place that was kept; OpenTunnel then finds it there and does
      // not take another.
      if (!place_->TakeAfterRefusal() || !OpenTunnel()) {
        if (!context_.stop.IsSet()) AnswerNoPlace(client_.socket());
        return false;
      }
      // CloseUpstream cleared the key; if it stayed empty, the next request would open a new
      // tunnel although this one fits.
      upstream_key_ = key;
      Register(head, ConnectionRoute::kTunnel);
    }
  }

 private:
  // The requests to one upstream are one connection in the registry.
  void Register(const HttpRequestHead& head, ConnectionRoute route) {
    registration_ = GlobalConnectionRegistry().Register(HeadDetails(head, route, client_.socket()),
                                                        {&client_.socket()});
    ConnectionTraffic* traffic = registration_.traffic();
    for (ByteTally* tally : {&proxy_sent_, &direct_sent_}) tally->CountFor(&traffic->up);
    for (ByteTally* tally : {&proxy_received_, &direct_received_}) tally->CountFor(&traffic->down);
  }

  bool OpenDirect(const std::string& host, std::uint16_t port, const route::Verdict& verdict) {
    direct_count_.emplace(stats_.direct_http);
    if (!ConnectDirect(host, port, verdict.addresses, server_, context_.server_sockets,
                       context_.stop)) {
      Answer(client_.socket(), HttpErrorResponse(502));
      return false;
    }
    SetRelaySocketOptions(server_.fd());
    upstream_.emplace<DirectChannel>(server_.fd(), setting_);
    return true;
  }

  bool OpenTunnel() {
    if (!place_) {
      place_.emplace(stats_.http_connections, context_.max_connections, context_.stop);
      if (!place_->Take()) {
        if (!context_.stop.IsSet()) AnswerNoPlace(client_.socket());
        return false;
      }
    }
    Result<Socket, SocketError> connected =
        SocketHelper::ConnectTcp(context_.target.server_ip, context_.target.server_port);
    if (!connected) return false;
    server_.Serve(std::move(connected.value()), context_.server_sockets, context_.stop);
    if (!SetRelaySocketOptions(server_.fd())) return false;
    tunnel_ = true;
    upstream_.emplace<TunnelChannel>(server_.fd(), setting_);
    return true;
  }

  // Undoes an open in an order that matters: the tallies let go of the entry's counters before the
  // registration ends, the channel goes before its descriptor is closed, the tunnel's end is
  // awaited while the descriptor is still open, and the place is given up only after the close. It
  // is also called with nothing open, as before the first upstream.
  void CloseUpstream(bool keep_place = false) {
    for (ByteTally* tally : {&proxy_sent_, &direct_sent_, &proxy_received_, &direct_received_}) {
      tally->CountFor(nullptr);
    }
    registration_.End();
    upstream_.reset();
    if (tunnel_ && server_.valid()) AwaitTunnelEnd(server_.fd(), kTunnelEndWait);
    server_.Close();
    tunnel_ = false;
    direct_count_.reset();
    if (!keep_place) place_.reset();
    upstream_key_.clear();
  }

  // A CONNECT to a direct destination: the tunnel the browser asked for, to it from here.
  void ConnectDirectTunnel(const RequestHeadRead& read, const std::string& host, std::uint16_t port,
                           const route::Verdict& verdict) {
    ConnectionCount count(stats_.direct_http);
    if (!ConnectDirect(host, port, verdict.addresses, server_, context_.server_sockets,
                       context_.stop)) {
      if (!context_.stop.IsSet()) Answer(client_.socket(), HttpErrorResponse(502));
      return;
    }
    if (!SetRelaySocketOptions(client_.fd()) || !SetRelaySocketOptions(server_.fd())) return;
    ConnectionRegistry::Registration registration = GlobalConnectionRegistry().Register(
        HeadDetails(read.head, ConnectionRoute::kDirect, client_.socket()), {&client_.socket()});
    // A copy, because setting_ is shared by the connection's exchanges while these counters belong
    // to this tunnel alone.
    RelaySetting counted = setting_;
    counted.traffic = registration.traffic();
    // The answer goes out before the early bytes and the relay, so that nothing from the
    // destination can reach the browser ahead of it.
    Answer(client_.socket(), "HTTP/1.1 200 Connection established\r\n\r\n");
    // What the browser sent after its head already belongs to the tunnel.
    const std::size_t early = buffer_.size() - read.size;
    if (early > 0 && SendAll(server_.fd(), buffer_.data() + read.size, early) <= 0) return;
    CountBytes(stats_.direct_http.bytes_sent, Up(counted.traffic), early);
    StreamLocalEnd local(client_.fd(), counted);
    RunDirectRelay(local, server_.fd(), DirectHttpProfile(), counted);
    registration.End();
    server_.Close();
  }

  // A proxied CONNECT: the rest of the connection goes through the tunnel as in the global mode.
  void PassThroughTunnel(const HttpRequestHead& head) {
    HttpProxyService::RelayThroughTunnel(
        context_, client_, buffer_, HeadDetails(head, ConnectionRoute::kTunnel, client_.socket()));
  }

  ConnectionContext& context_;
  const RelaySetting& setting_;
  ServedSocket& client_;
  std::vector<std::uint8_t>& buffer_;
  ProxyStats& stats_;
  ByteTally proxy_sent_;
  ByteTally proxy_received_;
  ByteTally direct_sent_;
  ByteTally direct_received_;
  // Holds the connection to the server or the origin; upstream_ works on its descriptor and, being
  // declared later, is destroyed before it.
  ServedSocket server_;
  bool tunnel_ = false;
  std::optional<RelayPlace> place_;
  std::optional<ConnectionCount> direct_count_;
  std::string upstream_key_;
  ConnectionRegistry::Registration registration_;  // of the open upstream
  // One of the two channels, or none.
  class UpstreamHolder {
   public:
    template <typename Channel>
    void emplace(int fd, const RelaySetting& setting) {
      // Both are emptied first, so at most one channel exists whatever was open before.
      direct_.reset();
      tunnel_.reset();
      if constexpr (std::is_same_v<Channel, DirectChannel>) {
        direct_.emplace(fd, setting);
      } else {
        tunnel_.emplace(fd, setting);
      }
    }
    void reset() {
      direct_.reset();
      tunnel_.reset();
    }
    explicit operator bool() const { return direct_ || tunnel_; }
    UpstreamChannel& operator*() {
      if (direct_) return *direct_;
      return *tunnel_;
    }

   private:
    std::optional<DirectChannel> direct_;
    std::optional<TunnelChannel> tunnel_;
  };
  UpstreamHolder upstream_;
};

}  // namespace

// False comes back only when RelayThroughTunnel cannot connect to the server; every other end,
// refusals and bad requests included, gives true.
bool HttpProxyService::HandleConnection(ConnectionContext& context) {
  const RelaySetting setting = RelaySettingFor(context);
  // Declared before `routed` and so destroyed after it: the registration in there names this
  // socket and must end while it is open.
  ServedSocket client;
  client.Serve(std::move(context.socket), context.client_sockets, context.stop);
  const bool rules = context.route != nullptr && context.route->RulesDecide();
  std::vector<std::uint8_t> buffer;
  std::optional<RuleRoutedConnection> routed;
  bool first = true;
  for (;;) {
    // A browser that does not finish its first request head in time is cut off before it
    // holds a place or a server connection; later heads have the relay wait.
    RequestHeadRead read;
    if (first) {
      // The stay ends with this block, as soon as the first head was read or given up.
      UnfinishedHeads::Stay stay = GlobalUnfinishedHeads().Enter(client.socket());
      read = ReadRequestHead(client.socket(), buffer,
                             std::chrono::steady_clock::now() + CurrentTimings().http_head_wait);
    } else {
      read =
          ReadRequestHead(client.socket(), buffer, std::chrono::steady_clock::now() + setting.wait);
    }
    first = false;
    using Status = RequestHeadRead::Status;
    if (read.status == Status::kEnded || read.status == Status::kTooLarge) return true;
    if (read.status == Status::kComplete && IsPacRequest(read.head, client.socket())) {
      Answer(client.socket(), PacAnswer(read.head, client.socket(), context.route.get()));
      // Only the PAC request's head is taken away; a request that came right behind it is read
      // from the buffer next.
      buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(read.size));
      if (!WantsKeepAlive(read.head.minor_version, read.head.headers)) return true;
      continue;
    }
    // Without rules no decision depends on the head, so bytes that do not form a complete one go
    // to the server too, and the rest of the connection follows without being split into requests.
    if (!rules) {
      return RelayThroughTunnel(context, client, buffer,
                                HeadDetails(read.head, ConnectionRoute::kTunnel, client.socket()));
    }
    if (read.status != Status::kComplete) {
      Answer(client.socket(), HttpErrorResponse(400));
      return true;
    }
    // Made once and kept for the later requests, so that they can reuse its upstream.
    if (!routed) routed.emplace(context, setting, client, buffer);
    if (!routed->Serve(read)) return true;
  }
}

// Runs the rest of the browser's connection as one relay. Each pass of the loop is one try on a
// new server connection, starting with all of `sent`; a refusal keeps the client open and asks for
// a place again, while any other end closes it.
bool HttpProxyService::RelayThroughTunnel(ConnectionContext& context, ServedSocket& client,
                                          std::vector<std::uint8_t>& sent,
                                          ConnectionDetails details) {
  RelaySetting setting = RelaySettingFor(context);
  RelayPlace place(GlobalProxyStats().http_connections, context.max_connections, context.stop);
  bool placed = place.Take();
  ConnectionRegistry::Registration registration;
  // One entry covers all tries, so a refusal does not show as a connection of its own.
  if (placed) {
    registration = GlobalConnectionRegistry().Register(std::move(details), {&client.socket()});
    setting.traffic = registration.traffic();
  }
  while (placed) {
    Result<Socket, SocketError> connected =
        SocketHelper::ConnectTcp(context.target.server_ip, context.target.server_port);
    if (!connected) return false;
    ServedSocket relay;
    relay.Serve(std::move(connected.value()), context.server_sockets, context.stop);
    const RelayEnd end = RelayHttp(client.socket(), relay.socket(), setting, sent);
    if (end != RelayEnd::kRefusedForLimit) {
      // The browser is let go before the wait for the tunnel's end, which it need not sit through;
      // the registration ends first because it names the client's socket.
      registration.End();
      client.Close();
    }
    AwaitTunnelEnd(relay.fd(), kTunnelEndWait);
    relay.Close();
    if (end != RelayEnd::kRefusedForLimit) return true;
    placed = place.TakeAfterRefusal();
  }
  if (!context.stop.IsSet()) AnswerNoPlace(client.socket());
  return true;
}

HttpProxyService::RelayEnd HttpProxyService::RelayHttp(const Socket& client, const Socket& relay,
                                                       const RelaySetting& setting,
                                                       std::vector<std::uint8_t>& sent) {
  if (!SetRelaySocketOptions(client.fd()) || !SetRelaySocketOptions(relay.fd())) {
    return RelayEnd::kFailed;
  }
  CommandBlock block;
  block.command = kCommandHttpRelay;
  block.session_id = setting.target.session_id;
  block.session_cookie = setting.target.session_cookie;
  PacketWriter writer(/*from_client=*/true);
  // On the first try `sent` holds what was read along with the head; after a refusal it also holds
  // what the browser sent during the refused try. Longer data is split into packets of at most
  // kMaxStreamPayloadToServer payload bytes.
  writer.AppendSplit(block, sent.data(), sent.size(), kMaxStreamPayloadToServer);
  if (SendAll(relay.fd(), writer.bytes().data(), writer.bytes().size()) <= 0) {
    return RelayEnd::kFailed;
  }
  CountBytes(GlobalProxyStats().http_bytes_sent, Up(setting.traffic), sent.size());
  // Made anew for each try, so that the first answer of each relay is checked for a refusal; until
  // then it appends to `sent` what the browser sends, within its bound.
  HttpLocalEnd local(client.fd(), setting, sent);
  RunRelay(local, relay.fd(), HttpProfile(), setting);
  return local.RefusedForLimit() ? RelayEnd::kRefusedForLimit : RelayEnd::kEnded;
}

}  // namespace halyard
