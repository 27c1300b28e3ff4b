// The HTTP proxy port's deadline for the first request head, on the real listener: a browser
// that is silent or trickles its head is cut off at the deadline (both its connection and the
// one to the proxy server), one whose head came whole relays on.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "proxy/service_listener.h"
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
    ASSERT_TRUE(listener.StartOnAnyPort(kHttpServiceName, &events));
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
    Socket server = AcceptWithin(server_listener.fd());
    ASSERT_TRUE(client.valid() && server.valid());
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
    EXPECT_TRUE(ClosedWithin(server.fd()));
  }
}

TEST_F(HttpPortHead, AHeadThatCameWholeRelaysOnPastTheDeadline) {
  for (const char* head : {"GET http://example.com/ HTTP/1.1\r\nHost: example.com\r\n\r\n",
                           "GET http://example.com/ HTTP/1.1\nHost: example.com\n\n"}) {
    SCOPED_TRACE(head);
    Socket client = ConnectLoopback(listener.BoundPort());
    Socket server = AcceptWithin(server_listener.fd());
    ASSERT_TRUE(client.valid() && server.valid());
    const Bytes sent = ToBytes(head);
    // The last byte completes the head only after a pause, within the deadline.
    SendBytes(client.fd(), Bytes(sent.begin(), sent.end() - 1));
    std::this_thread::sleep_for(kHeadWait / 2);
    SendBytes(client.fd(), Bytes{sent.back()});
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

}  // namespace
}  // namespace halyard::proxy_test
