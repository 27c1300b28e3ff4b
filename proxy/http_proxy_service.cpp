#include "proxy/http_proxy_service.h"

#include <chrono>
#include <optional>
#include <string>

#include "platform/net.h"
#include "proxy/http_local_end.h"
#include "proxy/proxy_stats.h"
#include "proxy/relay_place.h"
#include "proxy/relay_setting.h"
#include "proxy/request_head_reader.h"
#include "proxy/socket_set.h"
#include "proxy/unfinished_heads.h"
#include "tunnel/socket_helper.h"
#include "tunnel/timings.h"

namespace halyard {

namespace {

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

// Reads until the first request head has ended; false when the browser ended, the head
// wait ran out, the head is too long, or the connection was ended for a newer unfinished head.
// A head that does not read goes on as it came: the proxy server answers it.
bool ReadFirstHead(const Socket& client, std::vector<std::uint8_t>& sent) {
  UnfinishedHeads::Stay stay = GlobalUnfinishedHeads().Enter(client);
  const RequestHeadRead read = ReadRequestHead(
      client, sent, std::chrono::steady_clock::now() + CurrentTimings().http_head_wait);
  return read.status == RequestHeadRead::Status::kComplete ||
         read.status == RequestHeadRead::Status::kInvalid;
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

}  // namespace

bool HttpProxyService::HandleConnection(ConnectionContext& context) {
  const RelaySetting setting = RelaySettingFor(context);
  ServedSocket client;
  client.Serve(std::move(context.socket), context.client_sockets, context.stop);
  // A browser that does not finish its first request head in time is cut off before it holds
  // a place or a server connection.
  std::vector<std::uint8_t> sent;
  if (!ReadFirstHead(client.socket(), sent)) return true;

  RelayPlace place(GlobalProxyStats().http_connections, context.max_connections, context.stop);
  bool placed = place.Take();
  while (placed) {
    Result<Socket, SocketError> connected =
        SocketHelper::ConnectTcp(context.target.server_ip, context.target.server_port);
    if (!connected) return false;
    ServedSocket relay;
    relay.Serve(std::move(connected.value()), context.server_sockets, context.stop);
    const RelayEnd end = RelayHttp(client.socket(), relay.socket(), setting, sent);
    if (end != RelayEnd::kRefusedForLimit) client.Close();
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
  writer.AppendSplit(block, sent.data(), sent.size(), kMaxStreamPayloadToServer);
  if (SendAll(relay.fd(), writer.bytes().data(), writer.bytes().size()) <= 0) {
    return RelayEnd::kFailed;
  }
  GlobalProxyStats().http_bytes_sent.fetch_add(sent.size(), std::memory_order_relaxed);
  HttpLocalEnd local(client.fd(), setting, sent);
  RunRelay(local, relay.fd(), HttpProfile(), setting);
  return local.RefusedForLimit() ? RelayEnd::kRefusedForLimit : RelayEnd::kEnded;
}

}  // namespace halyard
