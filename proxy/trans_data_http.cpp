#include "proxy/trans_data_http.h"

#include "proxy/local_ends.h"
#include "proxy/proxy_stats.h"
#include "proxy/relay_setting.h"
#include "proxy/socket_set.h"
#include "tunnel/socket_helper.h"
#include "tunnel/timings.h"

namespace halyard {

namespace {

RelayProfile HttpProfile() {
  ProxyStats& stats = GlobalProxyStats();
  RelayTexts texts;
  texts.read_header_failed = "HTTP读取服务器数据错误,错误码:%s%d\r\n";
  texts.read_payload_failed = "HTTP读取服务器数据错误,错误码:%s%d\r\n";
  texts.too_long = "HTTP接收服务器数据错误,错误码:%s%d\r\n,";
  texts.zero_length = "接收服务器的数据长度为:%s0\r\n";
  texts.send_to_client_failed = "HTTP发送到客户端应用数据错误,错误码:%s%d\r\n";
  return RelayProfile{kCommandHttpRelay,     kMaxStreamPayloadFromServer, 2,
                      stats.http_bytes_sent, stats.http_bytes_received,   texts};
}

}  // namespace

bool TransDataHTTP::HandleConnection(ConnectionContext& context) {
  // Counted while the proxy server is being reached, even if that fails.
  ConnectionCount counted(GlobalProxyStats().http_connections);
  // A browser that does not finish its first request head in time is cut off, so slow heads
  // cannot hold this thread, its descriptors and a server connection forever.
  RequestHeadWatch head(RequestHeadWatch::Clock::now() + CurrentTimings().http_head_wait);
  const RelaySetting setting = RelaySettingFor(context);
  ServedSocket client;
  client.Serve(std::move(context.socket), context.client_sockets, context.stop);

  Result<Socket, SocketError> connected =
      SocketHelper::ConnectTcp(context.target.server_ip, context.target.server_port);
  const bool reached = connected.ok();
  if (reached) {
    ServedSocket relay;
    relay.Serve(std::move(connected.value()), context.server_sockets, context.stop);
    RelayHttp(client.socket(), relay.socket(), setting, &head);
  }
  return reached;
}

int TransDataHTTP::RelayHttp(const Socket& client, const Socket& relay, const RelaySetting& setting,
                             RequestHeadWatch* head) {
  if (!SetRelaySocketOptions(client.fd()) || !SetRelaySocketOptions(relay.fd())) return -1;
  StreamLocalEnd local(client.fd(), setting, head);
  RunRelay(local, relay.fd(), HttpProfile(), setting);
  return 0;
}

}  // namespace halyard
