// The SOCKS5 front end against a scripted local application and a fake proxy server.
#include <gtest/gtest.h>

#include "platform/net.h"
#include "proxy/proxy_stats.h"
#include "proxy/socks_service.h"
#include "support/proxy_test_fixture.h"

namespace halyard::proxy_test {
namespace {

// Plays both ends of a SOCKS5 exchange around one SocksService handler: the test sends as the
// local application on harness.client, and takes the handler's outgoing connection with
// AcceptServer to act as the proxy server. The full path is greeting, two-byte answer, request,
// opening packet to the server, the server's answer, then a ten-byte reply to the client; the
// tests break it off or distort it at different points. Timings and GlobalProxyStats are shared by
// the whole process, so timings are set again for each test and counters are compared with a value
// read beforehand.
const Bytes kGreeting{5, 1, 0};
// Version 5, command 1 (CONNECT), a reserved zero, address type 1, four address bytes, then the
// port with its high byte first: 0 * 256 + 80 = 80. That makes ten bytes.
const Bytes kConnectIpv4{5, 1, 0, 1, 93, 184, 216, 34, 0, 80};

class SocksFrontEnd : public ::testing::Test {
 protected:
  void SetUp() override { UseTestTimings(); }
  // Undoes the shorter relay wait that some tests set, so it cannot leak into a later test.
  void TearDown() override { SetTimings(Timings{}); }

  // The address given here comes back as the bound address in the ten-byte reply, which the
  // reply-code test checks.
  static std::unique_ptr<Service> NewService() {
    return std::make_unique<SocksService>(LocalHostAddress());
  }
  // Reading the answer before returning keeps greeting and request apart as two messages. It suits
  // greetings that get an answer, which starts with the greeting's own first byte. A failed ASSERT
  // here leaves this helper but not the calling test.
  static void Greet(ServiceHarness& harness, const Bytes& greeting = kGreeting) {
    SendBytes(harness.client.fd(), greeting);
    ASSERT_EQ(ReceiveUpTo(harness.client.fd(), 2), (Bytes{greeting[0], 0}));
  }
  // Nothing reached the fake proxy server.
  static void ExpectNoServerConnection(ServiceHarness& harness) {
    // An absence can only be watched for a limited time, so call this once the handler has
    // finished and can no longer connect.
    EXPECT_FALSE(harness.AcceptServer(100ms).valid());
  }
};

TEST_F(SocksFrontEnd, AnswersEveryGreetingOfVersion4Or5WithNoAuthentication) {
  struct Case {
    Bytes greeting;
    Bytes answer;
  };
  // The offered methods do not affect the answer: method 0 is chosen even when the client offered
  // just method 2. The version byte is echoed, so 4 is answered with 4.
  const Case cases[] = {
      {{5, 1, 0}, {5, 0}},
      {{5, 1, 2}, {5, 0}},  // only username/password offered
      {{5, 2, 1, 2}, {5, 0}},
      {{4, 1, 0}, {4, 0}},
  };
  for (const Case& c : cases) {
    ServiceHarness harness(NewService());
    SendBytes(harness.client.fd(), c.greeting);
    EXPECT_EQ(ReceiveUpTo(harness.client.fd(), 2), c.answer);
    harness.client.Close();
    // The result is an optional, and an empty one does not equal false, so this demands both that
    // the handler ended and that it returned false.
    EXPECT_EQ(harness.Finished(), false);
  }
}

TEST_F(SocksFrontEnd, AGreetingOfAnotherVersionGetsNoAnswerAndTheNextMessageIsTheRequest) {
  ServiceHarness harness(NewService());
  SendBytes(harness.client.fd(), {6, 1, 0});
  // The silence must not be a close: the same connection still has to carry the request sent next.
  EXPECT_FALSE(Readable(harness.client.fd(), 200ms));
  SendBytes(harness.client.fd(), kConnectIpv4);
  Socket server = harness.AcceptServer();
  ASSERT_TRUE(server.valid());
  PacketReader reader = ClientPacketReader();
  ClientPacket packet = ReadClientPacket(reader, server.fd());
  ASSERT_TRUE(packet.ok);
  // The payload is the second message alone, so the unanswered greeting was consumed and not
  // forwarded.
  EXPECT_EQ(packet.payload, kConnectIpv4);
  server.Close();
  // A refused opening: the reply repeats the greeting's first byte.
  Bytes reply = ReceiveUpTo(harness.client.fd(), 10);
  ASSERT_EQ(reply.size(), 10u);
  EXPECT_EQ(reply[0], 6);
  EXPECT_EQ(reply[1], 1);
  EXPECT_TRUE(ClosedWithin(harness.client.fd()));
}

TEST_F(SocksFrontEnd, ClosesWithoutReplyOnMalformedGreetingsAndRequests) {
  struct Case {
    const char* name;
    std::optional<Bytes> greeting;  // none: the greeting itself is the bad message
    Bytes message;
  };
  // Each request breaks one rule. The name of length 3 needs 4 + 1 + 3 + 2 = 10 bytes but has 9,
  // while the empty name, type 5 and command 9 are ten bytes long, so length alone cannot be what
  // rejects them.
  const Case cases[] = {
      {"greeting of two bytes", std::nullopt, {5, 1}},
      {"request of nine bytes", kGreeting, {5, 1, 0, 1, 1, 2, 3, 4, 0}},
      {"name without its port", kGreeting, {5, 1, 0, 3, 3, 'a', 'b', 'c', 1}},
      {"empty name", kGreeting, {5, 1, 0, 3, 0, 0, 80, 0, 0, 0}},
      {"address type 5", kGreeting, {5, 1, 0, 5, 1, 2, 3, 4, 0, 80}},
      {"command 9", kGreeting, {5, 9, 0, 1, 1, 2, 3, 4, 0, 80}},
  };
  for (const Case& c : cases) {
    ServiceHarness harness(NewService());
    if (c.greeting) Greet(harness, *c.greeting);
    SendBytes(harness.client.fd(), c.message);
    std::size_t answered = 0;
    EXPECT_TRUE(ClosedWithin(harness.client.fd(), kPeerWait, &answered)) << c.name;
    EXPECT_EQ(answered, 0u) << c.name;
    EXPECT_EQ(harness.Finished(), false) << c.name;
    ExpectNoServerConnection(harness);
    // Malformed input leaves no run log line, unlike a BIND request, which is refused with one.
    EXPECT_TRUE(harness.events.Texts<event::RunLogLine>().empty()) << c.name;
  }
}

TEST_F(SocksFrontEnd, PassesNameAndIpv6RequestsOnUnchangedBehindTheEnvelope) {
  // The smallest valid length depends on the address type: a one-letter name takes 4 + 1 + 1 + 2 =
  // 8 bytes, although an IPv4 request of nine is refused. Port bytes 1, 187 mean 256 + 187 = 443.
  const Bytes requests[] = {
      {5, 1, 0, 3, 1, 'a', 0, 80},  // shorter than 10 bytes, and whole
      {5, 1, 0, 3, 2, 'a', 'b', 0, 80},
      {5, 1, 0, 3, 3, 'a', 'b', 'c', 1, 187},
      {5, 1, 0, 4, 0x20, 1, 0xd, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 80},
      {5, 1, 0, 3, 11, 'e', 'x', 'a', 'm', 'p', 'l', 'e', '.', 'c', 'o', 'm', 0, 80},
  };
  for (const Bytes& request : requests) {
    ServiceHarness harness(NewService());
    Greet(harness);
    SendBytes(harness.client.fd(), request);
    Socket server = harness.AcceptServer();
    ASSERT_TRUE(server.valid());
    PacketReader reader = ClientPacketReader();
    ClientPacket packet = ReadClientPacket(reader, server.fd());
    ASSERT_TRUE(packet.ok);
    EXPECT_EQ(packet.block.command, kCommandSocksTcp);
    EXPECT_EQ(packet.block.session_id, kSessionId);
    EXPECT_EQ(packet.block.session_cookie, kSessionCookie);
    EXPECT_EQ(packet.payload, request);
    server.Close();
    harness.client.Close();
    EXPECT_TRUE(harness.Finished().has_value());
  }
}

TEST_F(SocksFrontEnd, BindIsLoggedAndClosedWithoutReplyOrCount) {
  const std::uint32_t tcp_before = GlobalProxyStats().tcp_connections.load();
  ServiceHarness harness(NewService());
  Greet(harness);
  SendBytes(harness.client.fd(), {5, 2, 0, 1, 1, 2, 3, 4, 0, 80});
  std::size_t answered = 0;
  EXPECT_TRUE(ClosedWithin(harness.client.fd(), kPeerWait, &answered));
  EXPECT_EQ(answered, 0u);
  EXPECT_EQ(harness.Finished(), false);
  // Comparing the whole vector requires exactly one line with exactly this text, so a change of
  // wording in the service must be made here too.
  EXPECT_EQ(harness.events.Texts<event::RunLogLine>(), std::vector<std::string>{"----bind 请求"});
  ExpectNoServerConnection(harness);
  EXPECT_EQ(GlobalProxyStats().tcp_connections.load(), tcp_before);
}

TEST_F(SocksFrontEnd, ASilentClientIsClosedAfterTheRelayWait) {
  // Replaces the timings from SetUp and has to come before the harness starts its handler.
  UseTestTimings(300ms);
  for (bool greeted : {false, true}) {
    // Taken before the handler starts: a test thread that is scheduled late after the start
    // must not shorten the measured wait.
    const auto start = std::chrono::steady_clock::now();
    ServiceHarness harness(NewService());
    if (greeted) Greet(harness);
    EXPECT_TRUE(ClosedWithin(harness.client.fd(), 3s)) << greeted;
    // The lower bound sits 50 ms under the 300 ms wait to tolerate timer slack; it shows that the
    // close came from the wait running out and not from an immediate refusal.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms) << greeted;
    EXPECT_EQ(harness.Finished(), false);
  }
}

TEST_F(SocksFrontEnd, AStopBetweenGreetingAndRequestEndsTheHandler) {
  ServiceHarness harness(NewService());
  Greet(harness);  // answered: the client socket is registered by now
  harness.Stop();
  EXPECT_TRUE(harness.Finished(1s).has_value());
  EXPECT_TRUE(ClosedWithin(harness.client.fd()));
}

// The proxy server's answer to the opening packet decides the reply's code.
TEST_F(SocksFrontEnd, RepliesSuccessOnlyToATenByteSocksSuccessAnswer) {
  struct Case {
    const char* name;
    std::optional<Bytes> answer_wire;  // none: the server closes without answering
    std::uint8_t reply_code;
  };
  // Success needs 5, 0 and a length of exactly ten; the 9 and 11 byte cases pin that length from
  // both sides.
  const Case cases[] = {
      {"5, 0 in 10 bytes", ServerPacket(SocksSuccessAnswer()), 0},
      {"5, 1", ServerPacket({5, 1, 0, 1, 0, 0, 0, 0, 0, 0}), 1},
      {"version 4", ServerPacket({4, 0, 0, 1, 0, 0, 0, 0, 0, 0}), 1},
      {"9 bytes", ServerPacket({5, 0, 0, 1, 0, 0, 0, 0, 0}), 1},
      {"11 bytes", ServerPacket({5, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}), 1},
      {"no payload", ServerPacket({}), 1},
      {"1025 bytes announced", ServerPacketWithWireLength(0xFB, 0xFE, Pattern(1025)), 1},
      {"closed", std::nullopt, 1},
  };
  const std::uint32_t tcp_before = GlobalProxyStats().tcp_connections.load();
  for (const Case& c : cases) {
    ServiceHarness harness(NewService());
    Greet(harness);
    SendBytes(harness.client.fd(), kConnectIpv4);
    Socket server = harness.AcceptServer();
    ASSERT_TRUE(server.valid()) << c.name;
    PacketReader reader = ClientPacketReader();
    ASSERT_TRUE(ReadClientPacket(reader, server.fd()).ok) << c.name;
    // The connection is already counted while the server's answer is pending, and the count must
    // drop back after refused openings as well as finished relays.
    EXPECT_EQ(GlobalProxyStats().tcp_connections.load(), tcp_before + 1) << c.name;
    if (c.answer_wire) {
      SendBytes(server.fd(), *c.answer_wire);
    } else {
      server.Close();
    }
    Bytes reply = ReceiveUpTo(harness.client.fd(), 10);
    ASSERT_EQ(reply.size(), 10u) << c.name;
    const std::uint32_t host = LocalHostAddress();
    const auto* host_bytes = reinterpret_cast<const std::uint8_t*>(&host);
    // The leading 5 comes from the client's greeting, so it stays 5 even when the server answered
    // with version 4. The address bytes are compared in memory order, without conversion, and the
    // port is zero for success and failure alike.
    EXPECT_EQ(reply, (Bytes{5, c.reply_code, 0, 1, host_bytes[0], host_bytes[1], host_bytes[2],
                            host_bytes[3], 0, 0}))
        << c.name;
    // After a success the connection stays open as a relay, so a close is expected just for
    // failures.
    if (c.reply_code != 0) {
      EXPECT_TRUE(ClosedWithin(harness.client.fd())) << c.name;
    }
    harness.client.Close();  // a relay ends once both sides have ended
    server.Close();
    EXPECT_TRUE(harness.Finished().has_value()) << c.name;
    EXPECT_EQ(GlobalProxyStats().tcp_connections.load(), tcp_before) << c.name;
  }
}

TEST_F(SocksFrontEnd, AnUnansweredOpeningGivesFailureAfterTheRelayWait) {
  UseTestTimings(300ms);
  ServiceHarness harness(NewService());
  Greet(harness);
  SendBytes(harness.client.fd(), kConnectIpv4);
  // Kept open and silent until the end of the test: closing it would also produce a failure reply,
  // but without exercising the wait.
  Socket server = harness.AcceptServer();
  ASSERT_TRUE(server.valid());
  Bytes reply = ReceiveUpTo(harness.client.fd(), 10);
  ASSERT_EQ(reply.size(), 10u);
  EXPECT_EQ(reply[1], 1);
  EXPECT_TRUE(ClosedWithin(harness.client.fd()));
}

TEST_F(SocksFrontEnd, AnUnreachableProxyServerClosesTheClientWithoutReply) {
  const std::uint32_t tcp_before = GlobalProxyStats().tcp_connections.load();
  ServiceHarness harness(NewService(), /*server_reachable=*/false);
  Greet(harness);
  SendBytes(harness.client.fd(), kConnectIpv4);
  std::size_t answered = 0;
  EXPECT_TRUE(ClosedWithin(harness.client.fd(), kPeerWait, &answered));
  // With no server connection at all the client sees a bare close, whereas a server that accepts
  // and then fails leads to a reply with code 1.
  EXPECT_EQ(answered, 0u);
  EXPECT_TRUE(harness.Finished().has_value());
  EXPECT_EQ(GlobalProxyStats().tcp_connections.load(), tcp_before);
}

}  // namespace
}  // namespace halyard::proxy_test
