// The local services with routing hooks: DIRECT destinations are reached from this machine
// without the tunnel, PROXY ones go through it, REJECT ones are refused; the HTTP port decides
// each request of a keep-alive connection and serves its PAC script.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <thread>

#include "proxy/http_proxy_service.h"
#include "proxy/proxy_stats.h"
#include "proxy/route_hooks.h"
#include "proxy/socks_service.h"
#include "support/proxy_test_fixture.h"
#include "support/udp_echo.h"

namespace halyard::proxy_test {
namespace {

using route::Route;

std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }
Bytes ToBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Routes by port: each test names the ports that go direct or are refused.
std::shared_ptr<const RouteHooks> RouteByPort(std::map<std::uint16_t, Route> routes) {
  auto hooks = std::make_shared<RouteHooks>();
  hooks->decide = [routes = std::move(routes)](std::string_view, std::uint16_t port) {
    route::Verdict verdict;
    const auto found = routes.find(port);
    verdict.route = found == routes.end() ? Route::kProxy : found->second;
    verdict.rule = "TEST," + std::string(route::RouteName(verdict.route));
    return verdict;
  };
  return hooks;
}

// A destination on loopback that answers each whole request it reads with `answer`, as long as
// the connection stays; it counts its connections.
class ScriptedOrigin {
 public:
  explicit ScriptedOrigin(std::string answer) : answer_(std::move(answer)) {}
  std::uint16_t port() const { return LocalPort(listener_.fd()); }
  // Accepts the next connection; reads one request ending in an empty line and answers it.
  bool ServeOne() {
    if (!peer_.valid()) peer_ = AcceptWithin(listener_.fd());
    if (!peer_.valid()) return false;
    std::string request;
    while (request.find("\r\n\r\n") == std::string::npos) {
      const Bytes got = ReceiveUpTo(peer_.fd(), 1);
      if (got.empty()) return false;
      request += static_cast<char>(got[0]);
    }
    last_request = request;
    return SendAll(peer_.fd(), answer_.data(), answer_.size()) > 0;
  }

  std::string last_request;
  Socket listener_ = ListenTcp(kLoopback, 0, 4, nullptr);
  Socket peer_;

 private:
  std::string answer_;
};

class RouteTest : public ::testing::Test {
 protected:
  void SetUp() override { UseTestTimings(); }
  void TearDown() override { SetTimings(Timings{}); }
};

Bytes SocksConnect(std::uint16_t port) {
  return Bytes{5,
               1,
               0,
               1,
               127,
               0,
               0,
               1,
               static_cast<std::uint8_t>(port >> 8),
               static_cast<std::uint8_t>(port & 0xFF)};
}

// Greets and sends a CONNECT to 127.0.0.1:port; the reply code, or -1 without a reply.
int SocksOpen(const Socket& client, std::uint16_t port) {
  SendBytes(client.fd(), Bytes{5, 1, 0});
  if (ReceiveUpTo(client.fd(), 2).size() != 2) return -1;
  SendBytes(client.fd(), SocksConnect(port));
  const Bytes reply = ReceiveUpTo(client.fd(), 10);
  return reply.size() == 10 ? reply[1] : -1;
}

TEST_F(RouteTest, SocksConnectGoesDirectIsRefusedOrGoesThroughTheTunnelByItsRoute) {
  ProxyStats& stats = GlobalProxyStats();
  ScriptedOrigin origin("pong");
  const std::uint16_t direct_port = origin.port();
  const std::uint16_t reject_port = 9;
  const std::uint16_t proxy_port = 8080;
  auto hooks = RouteByPort({{direct_port, Route::kDirect}, {reject_port, Route::kReject}});

  {  // DIRECT: the origin answers, the proxy server never hears of it
    const std::uint64_t opened = stats.direct_tcp.opened.load();
    const std::uint32_t tunnel_live = stats.tcp_connections.load();
    ServiceHarness harness(std::make_unique<SocksService>(kLoopback), true, hooks);
    ASSERT_EQ(SocksOpen(harness.client, direct_port), 0);
    EXPECT_EQ(stats.direct_tcp.live.load(), 1u);
    EXPECT_EQ(stats.tcp_connections.load(), tunnel_live);  // no place in the account's count
    SendBytes(harness.client.fd(), ToBytes("ping\r\n\r\n"));
    ASSERT_TRUE(origin.ServeOne());
    EXPECT_EQ(origin.last_request, "ping\r\n\r\n");
    EXPECT_EQ(Text(ReceiveUpTo(harness.client.fd(), 4)), "pong");
    ::shutdown(harness.client.fd(), SHUT_WR);
    origin.peer_.Close();  // the origin's end passes on as an end
    EXPECT_EQ(EndSeen(harness.client.fd()), PeerEnd::kEnded);
    EXPECT_TRUE(harness.Finished().has_value());
    EXPECT_FALSE(Readable(harness.server_listener.fd(), 0ms));
    EXPECT_EQ(stats.direct_tcp.opened.load(), opened + 1);
    EXPECT_GE(stats.direct_tcp.bytes_sent.load(), 8u);
    EXPECT_GE(stats.direct_tcp.bytes_received.load(), 4u);
  }
  {  // REJECT: reply 2, one run-log line, no server connection
    const std::uint64_t rejected = stats.rejected_tcp.load();
    ServiceHarness harness(std::make_unique<SocksService>(kLoopback), true, hooks);
    EXPECT_EQ(SocksOpen(harness.client, reject_port), 2);
    EXPECT_TRUE(harness.Finished().has_value());
    EXPECT_FALSE(Readable(harness.server_listener.fd(), 0ms));
    EXPECT_EQ(stats.rejected_tcp.load(), rejected + 1);
    const auto line = harness.events.WaitForText<event::RunLogLine>("规则拒绝TCP连接: 127.0.0.1:9");
    ASSERT_TRUE(line.has_value());
    EXPECT_NE(line->find("TEST,REJECT"), std::string::npos) << *line;
  }
  {  // PROXY: the request reaches the proxy server as it came
    ServiceHarness harness(std::make_unique<SocksService>(kLoopback), true, hooks);
    SendBytes(harness.client.fd(), Bytes{5, 1, 0});
    ASSERT_EQ(ReceiveUpTo(harness.client.fd(), 2).size(), 2u);
    SendBytes(harness.client.fd(), SocksConnect(proxy_port));
    Socket server = harness.AcceptServer();
    ASSERT_TRUE(server.valid());
    PacketReader reader = ClientPacketReader();
    const ClientPacket packet = ReadClientPacket(reader, server.fd());
    ASSERT_TRUE(packet.ok);
    EXPECT_EQ(packet.payload, SocksConnect(proxy_port));
    harness.Stop();
  }
}

TEST_F(RouteTest, SocksDirectDestinationThatRefusesGetsReplyFive) {
  test::RefusingLoopbackPort refusing;
  ASSERT_TRUE(refusing.ready());
  ServiceHarness harness(std::make_unique<SocksService>(kLoopback), true,
                         RouteByPort({{refusing.port(), Route::kDirect}}));
  EXPECT_EQ(SocksOpen(harness.client, refusing.port()), 5);
  EXPECT_TRUE(harness.Finished().has_value());
}

// The direct relay moves bytes from socket to socket without reading them: bulk arrives whole
// both ways and is counted exactly, the application's end of sending reaches the origin while
// the answer still comes, the origin's end passes on as an end and its reset as a reset.
TEST_F(RouteTest, DirectRelayCarriesBulkWholeAndPassesEndsAndResetsOn) {
  ProxyStats& stats = GlobalProxyStats();
  ScriptedOrigin origin("");
  auto hooks = RouteByPort({{origin.port(), Route::kDirect}});
  const Bytes request = Pattern(3 << 20, 1);
  const Bytes answer = Pattern(5 << 20, 2);
  for (const bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "the origin resets" : "the origin ends");
    const std::uint64_t sent_before = stats.direct_tcp.bytes_sent.load();
    const std::uint64_t received_before = stats.direct_tcp.bytes_received.load();
    ServiceHarness harness(std::make_unique<SocksService>(kLoopback), true, hooks);
    ASSERT_EQ(SocksOpen(harness.client, origin.port()), 0);
    Socket peer = AcceptWithin(origin.listener_.fd());
    ASSERT_TRUE(peer.valid());
    std::jthread application([&] {
      SendAll(harness.client.fd(), request.data(), request.size());
      ::shutdown(harness.client.fd(), SHUT_WR);
    });
    EXPECT_EQ(ReceiveUpTo(peer.fd(), request.size()), request);
    EXPECT_EQ(EndSeen(peer.fd()), PeerEnd::kEnded);  // the half-close came through
    if (reset) {
      SendBytes(peer.fd(), Pattern(1000));
      const linger abort{1, 0};
      ::setsockopt(peer.fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
      peer.Close();
      EXPECT_EQ(EndSeen(harness.client.fd()), PeerEnd::kReset);
      EXPECT_TRUE(harness.Finished().has_value());
      continue;
    }
    std::jthread origin_side([&] {
      SendAll(peer.fd(), answer.data(), answer.size());
      peer.Close();
    });
    EXPECT_EQ(ReceiveUpTo(harness.client.fd(), answer.size()), answer);
    EXPECT_EQ(EndSeen(harness.client.fd()), PeerEnd::kEnded);
    EXPECT_TRUE(harness.Finished().has_value());
    EXPECT_EQ(stats.direct_tcp.bytes_sent.load() - sent_before, request.size());
    EXPECT_EQ(stats.direct_tcp.bytes_received.load() - received_before, answer.size());
  }
}

std::string AbsoluteGet(std::uint16_t port, std::string_view path) {
  return "GET http://127.0.0.1:" + std::to_string(port) + std::string(path) +
         " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nProxy-Connection: keep-alive\r\n\r\n";
}

// Reads one response with a Content-Length body from `fd`.
std::string ReadResponse(int fd) {
  std::string text;
  for (;;) {
    const std::size_t head_end = text.find("\r\n\r\n");
    if (head_end != std::string::npos) {
      const std::size_t at = text.find("Content-Length: ");
      const std::size_t length = at == std::string::npos ? 0 : std::stoul(text.substr(at + 16));
      if (text.size() >= head_end + 4 + length) return text;
    }
    const Bytes got = ReceiveUpTo(fd, 1);
    if (got.empty()) return text;
    text += static_cast<char>(got[0]);
  }
}

TEST_F(RouteTest, KeepAliveRequestsAreDecidedOneByOneAndTheRouteChangeWaitsForTheResponse) {
  ProxyStats& stats = GlobalProxyStats();
  const std::string direct_answer = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\ndirect";
  ScriptedOrigin origin(direct_answer.substr(0, direct_answer.size() - 3));  // body cut short
  const std::uint16_t proxy_port = 8081;
  const std::uint64_t direct_bytes = stats.direct_http.bytes_received.load();
  ServiceHarness harness(std::make_unique<HttpProxyService>(), true,
                         RouteByPort({{origin.port(), Route::kDirect}}));
  // Both requests at once: the second must wait for the end of the first one's response.
  SendBytes(harness.client.fd(),
            ToBytes(AbsoluteGet(origin.port(), "/a") + AbsoluteGet(proxy_port, "/b")));
  ASSERT_TRUE(origin.ServeOne());
  EXPECT_TRUE(origin.last_request.starts_with("GET /a HTTP/1.1\r\nHost: 127.0.0.1:"))
      << origin.last_request;
  EXPECT_EQ(origin.last_request.find("Proxy-Connection"), std::string::npos);
  EXPECT_FALSE(Readable(harness.server_listener.fd(), 300ms));  // the response has not ended
  SendBytes(origin.peer_.fd(), ToBytes("ect"));
  EXPECT_EQ(ReadResponse(harness.client.fd()), direct_answer);

  Socket server = harness.AcceptServer();
  ASSERT_TRUE(server.valid());
  PacketReader reader = ClientPacketReader();
  const ClientPacket packet = ReadClientPacket(reader, server.fd());
  ASSERT_TRUE(packet.ok);
  EXPECT_EQ(packet.block.command, kCommandHttpRelay);
  EXPECT_EQ(Text(packet.payload), AbsoluteGet(proxy_port, "/b"));
  const std::string proxied_answer = "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\nproxied";
  SendBytes(server.fd(), ServerPacket(ToBytes(proxied_answer)));
  EXPECT_EQ(ReadResponse(harness.client.fd()), proxied_answer);
  EXPECT_EQ(stats.direct_http.bytes_received.load(), direct_bytes + direct_answer.size());
  ::shutdown(harness.client.fd(), SHUT_WR);
  server.Close();
  EXPECT_TRUE(harness.Finished().has_value());
}

TEST_F(RouteTest, HttpConnectGoesDirectAndARefusedRequestGets403) {
  ScriptedOrigin origin("pong");
  auto hooks = RouteByPort({{origin.port(), Route::kDirect}, {9, Route::kReject}});
  {
    ServiceHarness harness(std::make_unique<HttpProxyService>(), true, hooks);
    const std::string authority = "127.0.0.1:" + std::to_string(origin.port());
    SendBytes(harness.client.fd(),
              ToBytes("CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority +
                      "\r\n\r\nping\r\n\r\n"));  // the tunnel's first bytes come early
    const std::string established = "HTTP/1.1 200 Connection established\r\n\r\n";
    EXPECT_EQ(Text(ReceiveUpTo(harness.client.fd(), established.size())), established);
    ASSERT_TRUE(origin.ServeOne());
    EXPECT_EQ(origin.last_request, "ping\r\n\r\n");
    EXPECT_EQ(Text(ReceiveUpTo(harness.client.fd(), 4)), "pong");
    harness.client.Close();
    origin.peer_.Close();
    EXPECT_TRUE(harness.Finished().has_value());
    EXPECT_FALSE(Readable(harness.server_listener.fd(), 0ms));
  }
  {
    const std::uint64_t rejected = GlobalProxyStats().rejected_http.load();
    ServiceHarness harness(std::make_unique<HttpProxyService>(), true, hooks);
    SendBytes(harness.client.fd(), ToBytes(AbsoluteGet(9, "/")));
    const std::string answer = ReadResponse(harness.client.fd());
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 403 Forbidden\r\n")) << answer;
    EXPECT_TRUE(harness.Finished().has_value());
    EXPECT_FALSE(Readable(harness.server_listener.fd(), 0ms));
    EXPECT_EQ(GlobalProxyStats().rejected_http.load(), rejected + 1);
  }
}

TEST_F(RouteTest, ThePortServesItsPacScript) {
  auto with_script = std::make_shared<RouteHooks>();
  with_script->pac_script = [](std::string_view proxy) {
    return "// rules for " + std::string(proxy) + "\n";
  };
  struct Case {
    std::shared_ptr<const RouteHooks> hooks;
    std::string expected_body_part;
  };
  const Case cases[] = {
      {nullptr, "return \"PROXY 127.0.0.1:"},  // no engine: everything to the port
      {with_script, "// rules for 127.0.0.1:"},
  };
  for (const Case& c : cases) {
    ServiceHarness harness(std::make_unique<HttpProxyService>(), true, c.hooks);
    // Origin form first, then the absolute form to the port's own address on the same
    // connection; neither reaches the proxy server.
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    ASSERT_EQ(::getpeername(harness.client.fd(), reinterpret_cast<sockaddr*>(&peer), &size), 0);
    const std::string own = "127.0.0.1:" + std::to_string(ntohs(peer.sin_port));
    SendBytes(harness.client.fd(),
              ToBytes("GET /proxy.pac HTTP/1.1\r\nHost: " + own + "\r\n\r\nGET http://" + own +
                      "/proxy.pac HTTP/1.1\r\nConnection: close\r\n\r\n"));
    for (int i = 0; i < 2; ++i) {
      const std::string answer = ReadResponse(harness.client.fd());
      EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
      EXPECT_NE(answer.find("Content-Type: application/x-ns-proxy-autoconfig\r\n"),
                std::string::npos);
      EXPECT_NE(answer.find(c.expected_body_part + std::to_string(ntohs(peer.sin_port))),
                std::string::npos)
          << answer;
    }
    EXPECT_TRUE(ClosedWithin(harness.client.fd()));
    EXPECT_FALSE(Readable(harness.server_listener.fd(), 0ms));
  }
}

}  // namespace
}  // namespace halyard::proxy_test
