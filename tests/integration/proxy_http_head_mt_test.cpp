// The HTTP proxy port's first request head, on the real listener: a browser that is silent or
// trickles its head is cut off at the deadline without ever reaching the proxy server, one
// whose head came whole opens its relay then and relays on; slow heads hold no place of the
// account's count, and a full cap of unfinished heads ends the oldest.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "proxy/proxy_stats.h"
#include "proxy/service_listener.h"
#include "proxy/unfinished_heads.h"
#include "support/proxy_test_fixture.h"

namespace halyard::proxy_test {
namespace {

constexpr milliseconds kHeadWait = 600ms;

Bytes ToBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

class HttpPortHead : public ::testing::Test {
 protected:
  void SetUp() override {
    UseTestTimings();  // the relay wait (5 s) is far beyond the head wait
    Timings timings = CurrentTimings();
    timings.http_head_wait = kHeadWait;
    SetTimings(timings);
    session.server_port = LocalPort(server_listener.fd());
    ASSERT_TRUE(listener.StartOnAnyPort(ServiceKind::kHttpProxy, &events));
  }
  void TearDown() override {
    listener.Stop();
    SetTimings(Timings{});
  }

  Socket server_listener = ListenTcp(kLoopback, 0, 16, nullptr);
  FakeSession session;
  RecordingTarget events;
  ServiceListener listener{session};
};

TEST_F(HttpPortHead, AHeadNotCompleteByTheDeadlineEndsBothConnections) {
  struct Case {
    const char* name;
    std::string head;  // sent one byte every 100 ms; empty: silent
  };
  const Case cases[] = {
      {"silent", ""},
      {"trickled", "GET http://example.com/ HTTP/1.1\r\nHost: example.com\r\nUser-Agent: x\r\n"},
      {"empty lines before the request line only", "\r\n\r\n\r\nGET http://example.com/ HTT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = std::chrono::steady_clock::now();
    Socket client = ConnectLoopback(listener.BoundPort());
    ASSERT_TRUE(client.valid());
    bool closed = false;
    for (char byte : c.head) {
      if (::send(client.fd(), &byte, 1, MSG_NOSIGNAL) != 1 || ClosedWithin(client.fd(), 100ms)) {
        closed = true;
        break;
      }
    }
    if (!closed) closed = ClosedWithin(client.fd(), kHeadWait + 3s);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(closed);
    EXPECT_GE(took, kHeadWait - 50ms);
    EXPECT_LT(took, kHeadWait + 3s);  // well before the relay wait would end it
    EXPECT_FALSE(AcceptWithin(server_listener.fd(), 0ms).valid());
  }
}

TEST_F(HttpPortHead, AHeadThatCameWholeRelaysOnPastTheDeadline) {
  for (const char* head : {"GET http://example.com/ HTTP/1.1\r\nHost: example.com\r\n\r\n",
                           "GET http://example.com/ HTTP/1.1\nHost: example.com\n\n"}) {
    SCOPED_TRACE(head);
    Socket client = ConnectLoopback(listener.BoundPort());
    ASSERT_TRUE(client.valid());
    const Bytes sent = ToBytes(head);
    // The last byte completes the head only after a pause, within the deadline; until then
    // the proxy server is not reached.
    SendBytes(client.fd(), Bytes(sent.begin(), sent.end() - 1));
    EXPECT_FALSE(AcceptWithin(server_listener.fd(), kHeadWait / 2).valid());
    SendBytes(client.fd(), Bytes{sent.back()});
    Socket server = AcceptWithin(server_listener.fd());
    ASSERT_TRUE(server.valid());
    PacketReader reader = ClientPacketReader();
    Bytes relayed;
    while (relayed.size() < sent.size()) {
      ClientPacket packet = ReadClientPacket(reader, server.fd());
      ASSERT_TRUE(packet.ok);
      relayed.insert(relayed.end(), packet.payload.begin(), packet.payload.end());
    }
    EXPECT_EQ(relayed, sent);

    EXPECT_FALSE(ClosedWithin(client.fd(), kHeadWait + 300ms));
    SendBytes(server.fd(), ServerPacket(ToBytes("HTTP/1.1 204 No Content\r\n\r\n")));
    EXPECT_EQ(ReceiveUpTo(client.fd(), 27), ToBytes("HTTP/1.1 204 No Content\r\n\r\n"));
  }
}

// Forty connections that trickle their heads hold no place: with a limit of four, a request
// that comes whole reaches the proxy server at once, not after the head wait.
TEST_F(HttpPortHead, SlowHeadsHoldNoPlaceOfTheAccount) {
  Timings timings = CurrentTimings();
  timings.http_head_wait = 60s;  // the slow heads stay for the whole test
  SetTimings(timings);
  session.max_connections = 4;
  std::vector<Socket> slow;
  for (int i = 0; i < 40; ++i) {
    slow.push_back(ConnectLoopback(listener.BoundPort()));
    ASSERT_TRUE(slow.back().valid());
    SendBytes(slow.back().fd(), ToBytes("GET http://example.com/ HTTP/1.1\r\nHost: exa"));
  }
  // After its burst the accept bucket lets a hundred a second through, each connection on a
  // thread of its own: on a loaded machine under a sanitizer forty take seconds, not the usual
  // wait for a peer. Far below the head wait, so none of them has ended meanwhile.
  constexpr auto kAllAccepted = 30s;
  ASSERT_TRUE(BecomesTrue([] { return GlobalUnfinishedHeads().size() == 40; }, kAllAccepted));
  const Bytes head = ToBytes("GET http://example.com/ HTTP/1.1\r\n\r\n");
  std::vector<Socket> clients, servers;  // held open: their places stay taken
  for (int i = 0; i < 3; ++i) {
    clients.push_back(ConnectLoopback(listener.BoundPort()));
    SendBytes(clients.back().fd(), head);
    servers.push_back(AcceptWithin(server_listener.fd(), 10s));  // far below the head wait
    ASSERT_TRUE(servers.back().valid()) << i;
    PacketReader reader = ClientPacketReader();
    EXPECT_EQ(ReadClientPacket(reader, servers.back().fd()).payload, head);
  }
  EXPECT_EQ(GlobalProxyStats().http_connections.load(), 3u);
}

}  // namespace
}  // namespace halyard::proxy_test
