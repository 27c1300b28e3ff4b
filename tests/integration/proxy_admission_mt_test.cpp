// A relay that the proxy server refuses for the account's limit: the listener waits for a
// place and opens it again, the application never sees that refusal. Every other refusal
// reaches the application, and a request whose 503 may be the origin's is never sent again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "proxy/service_listener.h"
#include "support/proxy_test_fixture.h"
#include "tunnel/relay_limit.h"

namespace halyard::proxy_test {
namespace {

Bytes ToBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }
std::string ToText(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

const Bytes kConnect{5, 1, 0, 1, 93, 184, 216, 34, 0, 80};
const Bytes kHead = ToBytes("GET http://example.com/ HTTP/1.1\r\nHost: example.com\r\n\r\n");
const Bytes kMarked503 = ToBytes(
    "HTTP/1.1 503 Service Unavailable\r\nX-Relay-Limit: max_connections\r\n"
    "Content-Length: 0\r\nConnection: close\r\n\r\n");
const Bytes kOrigin503 =
    ToBytes("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
const Bytes kOk = ToBytes("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");

Bytes SocksAnswer(std::uint8_t code) { return Bytes{5, code, 0, 1, 0, 0, 0, 0, 0, 0}; }

class RelayRefusal : public ::testing::Test {
 protected:
  void SetUp() override {
    UseTestTimings();
    session.server_port = LocalPort(server_listener.fd());
    ASSERT_TRUE(http.StartOnAnyPort(ServiceKind::kHttpProxy, &events));
    ASSERT_TRUE(socks.StartOnAnyPort(ServiceKind::kSocks, &events));
  }
  void TearDown() override {
    http.Stop();
    socks.Stop();
    SetTimings(Timings{});
  }

  // A SOCKS5 CONNECT sent through the port, up to the request.
  Socket SocksRequest() {
    Socket client = ConnectLoopback(socks.BoundPort());
    SendBytes(client.fd(), {5, 1, 0});
    EXPECT_EQ(ReceiveUpTo(client.fd(), 2), (Bytes{5, 0}));
    SendBytes(client.fd(), kConnect);
    return client;
  }
  // The next relay at the fake proxy server, with its first payload.
  Socket NextRelay(Bytes* first_payload) {
    Socket server = AcceptWithin(server_listener.fd());
    EXPECT_TRUE(server.valid());
    if (!server.valid()) return server;
    PacketReader reader = ClientPacketReader();
    *first_payload = ReadClientPacket(reader, server.fd()).payload;
    return server;
  }

  // The fake server refuses the next relay with `refusal` and ends it, then answers the one
  // that follows with `answer`; both must carry `expected` first.
  void RefuseThenAnswer(const Bytes& expected, const Bytes& refusal, const Bytes& answer) {
    Bytes payload;
    Socket refusing = NextRelay(&payload);
    EXPECT_EQ(payload, expected);
    SendBytes(refusing.fd(), ServerPacket(refusal));
    refusing.Close();  // the server's end: its place is free
    answered.push_back(NextRelay(&payload));
    EXPECT_EQ(payload, expected);
    SendBytes(answered.back().fd(), ServerPacket(answer));
  }

  Socket server_listener = ListenTcp(kLoopback, 0, 16, nullptr);
  std::vector<Socket> answered;  // held open until the end
  FakeSession session;
  RecordingTarget events;
  ServiceListener http{session}, socks{session};
};

TEST_F(RelayRefusal, TheLimitRefusalIsWaitedOutAndTheSameRequestSentAgain) {
  Socket client = SocksRequest();
  RefuseThenAnswer(kConnect, SocksAnswer(kSocksReplyRelayLimit), SocksSuccessAnswer());
  const Bytes reply = ReceiveUpTo(client.fd(), 10);
  ASSERT_EQ(reply.size(), 10u);
  EXPECT_EQ(reply[1], 0);

  Socket browser = ConnectLoopback(http.BoundPort());
  SendBytes(browser.fd(), kHead);
  RefuseThenAnswer(kHead, kMarked503, kOk);
  EXPECT_EQ(ToText(ReceiveUpTo(browser.fd(), kOk.size())), ToText(kOk));
}

TEST_F(RelayRefusal, OtherRefusalsReachTheApplicationAndAreNotSentAgain) {
  // A refused destination, with places free: reply 1, once.
  Socket client = SocksRequest();
  Bytes payload;
  Socket refusing = NextRelay(&payload);
  SendBytes(refusing.fd(), ServerPacket(SocksAnswer(5)));
  refusing.Close();
  const Bytes reply = ReceiveUpTo(client.fd(), 10);
  ASSERT_EQ(reply.size(), 10u);
  EXPECT_EQ(reply[1], 1);

  // A 503 without the marker may be the origin's: the browser gets it as it came.
  Socket browser = ConnectLoopback(http.BoundPort());
  SendBytes(browser.fd(), kHead);
  Socket answering = NextRelay(&payload);
  SendBytes(answering.fd(), ServerPacket(kOrigin503));
  answering.Close();
  EXPECT_EQ(ToText(ReceiveUpTo(browser.fd(), kOrigin503.size())), ToText(kOrigin503));
  EXPECT_FALSE(AcceptWithin(server_listener.fd(), 300ms).valid());
}

TEST_F(RelayRefusal, AnotherServicesRefusalAtTheLimitIsWaitedOut) {
  // With every place taken, a plain refusal may be the other service's limit.
  session.max_connections = 1;
  Socket client = SocksRequest();
  RefuseThenAnswer(kConnect, SocksAnswer(5), SocksSuccessAnswer());
  const Bytes reply = ReceiveUpTo(client.fd(), 10);
  ASSERT_EQ(reply.size(), 10u);
  EXPECT_EQ(reply[1], 0);
}

}  // namespace
}  // namespace halyard::proxy_test
