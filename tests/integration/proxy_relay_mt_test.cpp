// The two stream relays (SOCKS5 CONNECT and HTTP) between a scripted local application and a
// fake proxy server. Each behaviour runs against both; they differ in code, texts and opening.
#include <gtest/gtest.h>

#include <string>

#include "platform/net.h"
#include "proxy/http_proxy_service.h"
#include "proxy/proxy_stats.h"
#include "proxy/socks_service.h"
#include "support/proxy_test_fixture.h"

namespace halyard::proxy_test {
namespace {

struct RelayKind {
  const char* name;
  bool socks;
  std::uint8_t command;
  const char* zero_length_head;
  const char* too_long_head;
  const char* read_failed_head;
  std::atomic<std::uint32_t>& connections;
  std::atomic<std::uint64_t>& bytes_sent;
  std::atomic<std::uint64_t>& bytes_received;
};

const RelayKind& Socks() {
  ProxyStats& stats = GlobalProxyStats();
  static const RelayKind kind{"socks",
                              true,
                              kCommandSocksTcp,
                              "TCP 接收服务器的数据长度为:",
                              "TCP接收服务器数据错误,错误码:",
                              "TCP读取服务器数据错误,错误码:",
                              stats.tcp_connections,
                              stats.tcp_bytes_sent,
                              stats.tcp_bytes_received};
  return kind;
}

const RelayKind& Http() {
  ProxyStats& stats = GlobalProxyStats();
  static const RelayKind kind{"http",
                              false,
                              kCommandHttpRelay,
                              "接收服务器的数据长度为:",
                              "HTTP接收服务器数据错误,错误码:",
                              "HTTP读取服务器数据错误,错误码:",
                              stats.http_connections,
                              stats.http_bytes_sent,
                              stats.http_bytes_received};
  return kind;
}

std::unique_ptr<Service> ServiceOf(const RelayKind& kind) {
  if (kind.socks) return std::make_unique<SocksService>(LocalHostAddress());
  return std::make_unique<HttpProxyService>();
}

// What a browser sends first on the HTTP port: the relay opens once this head is complete.
const Bytes kHttpHead = [] {
  const std::string head = "GET http://example.com/ HTTP/1.1\r\nHost: example.com\r\n\r\n";
  return Bytes(head.begin(), head.end());
}();

// A connection whose relay is running: the SOCKS5 one has been opened at the server, the
// HTTP one has carried its first request head there.
struct RunningRelay {
  explicit RunningRelay(const RelayKind& relay_kind)
      : kind(relay_kind), harness(ServiceOf(relay_kind)) {}

  void Open() {
    if (kind.socks) {
      SendBytes(harness.client.fd(), {5, 1, 0});
      ASSERT_EQ(ReceiveUpTo(harness.client.fd(), 2), (Bytes{5, 0}));
      SendBytes(harness.client.fd(), {5, 1, 0, 1, 93, 184, 216, 34, 0, 80});
    } else {
      SendBytes(harness.client.fd(), kHttpHead);
    }
    server = harness.AcceptServer();
    ASSERT_TRUE(server.valid());
    if (kind.socks) {
      ASSERT_TRUE(ReadClientPacket(reader, server.fd()).ok);
      SendBytes(server.fd(), ServerPacket(SocksSuccessAnswer()));
      Bytes reply = ReceiveUpTo(harness.client.fd(), 10);
      ASSERT_EQ(reply.size(), 10u);
      ASSERT_EQ(reply[1], 0);
    } else {
      Bytes head;
      for (const ClientPacket& packet : ServerReads(kHttpHead.size())) {
        head.insert(head.end(), packet.payload.begin(), packet.payload.end());
      }
      ASSERT_EQ(head, kHttpHead);
    }
  }
  // The payload bytes the opening sent to the server.
  std::size_t OpeningBytes() const { return kind.socks ? 0 : kHttpHead.size(); }
  // Every client packet the server reads until `total` payload bytes came.
  std::vector<ClientPacket> ServerReads(std::size_t total) {
    std::vector<ClientPacket> packets;
    std::size_t got = 0;
    while (got < total) {
      ClientPacket packet = ReadClientPacket(reader, server.fd());
      if (!packet.ok) break;
      got += packet.payload.size();
      packets.push_back(std::move(packet));
    }
    return packets;
  }
  std::optional<std::string> Line(std::string_view head) {
    return harness.events.WaitForText<event::RunLogLine>(head);
  }

  const RelayKind& kind;
  ServiceHarness harness;
  Socket server;
  PacketReader reader = ClientPacketReader();
};

class StreamRelay : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { UseTestTimings(); }
  void TearDown() override { SetTimings(Timings{}); }
  const RelayKind& kind() const { return GetParam() ? Socks() : Http(); }
};

TEST_P(StreamRelay, ClientDataReachesTheServerInPacketsOfAtMost3953BytesInOrder) {
  RunningRelay relay(kind());
  ASSERT_NO_FATAL_FAILURE(relay.Open());
  for (std::size_t size : {std::size_t{10000}, std::size_t{5000}, std::size_t{1}}) {
    const Bytes data = Pattern(size, static_cast<std::uint8_t>(size));
    SendBytes(relay.harness.client.fd(), data);
    Bytes joined;
    for (const ClientPacket& packet : relay.ServerReads(size)) {
      EXPECT_LE(packet.payload.size(), 3953u);
      EXPECT_GT(packet.payload.size(), 0u);
      EXPECT_EQ(packet.block.command, kind().command);
      EXPECT_EQ(packet.block.session_id, kSessionId);
      EXPECT_EQ(packet.block.session_cookie, kSessionCookie);
      joined.insert(joined.end(), packet.payload.begin(), packet.payload.end());
    }
    EXPECT_EQ(joined, data) << size;
  }
  relay.harness.client.Close();
  EXPECT_TRUE(ClosedWithin(relay.server.fd()));
}

TEST_P(StreamRelay, ServerPacketsOfUpTo4096BytesAreRelayedAndLongerOnesEndIt) {
  RunningRelay relay(kind());
  ASSERT_NO_FATAL_FAILURE(relay.Open());
  const Bytes full = Pattern(4096, 3);
  SendBytes(relay.server.fd(), ServerPacket(full));
  EXPECT_EQ(ReceiveUpTo(relay.harness.client.fd(), 4096), full);

  SendBytes(relay.server.fd(), ServerPacket(Pattern(4097)));  // length 0x1001
  ExpectFailureLine(relay.Line(kind().too_long_head), kind().too_long_head, "4097");
  std::size_t leaked = 0;
  EXPECT_TRUE(ClosedWithin(relay.harness.client.fd(), kPeerWait, &leaked));
  EXPECT_EQ(leaked, 0u);
  EXPECT_TRUE(ClosedWithin(relay.server.fd()));
  EXPECT_TRUE(relay.harness.Finished().has_value());
}

TEST_P(StreamRelay, PacketsBeforeALongOneStillReachTheClientInOrder) {
  RunningRelay relay(kind());
  ASSERT_NO_FATAL_FAILURE(relay.Open());
  Bytes wire, expected;
  for (int i = 0; i < 200; ++i) {
    const Bytes payload =
        Pattern(static_cast<std::size_t>(i % 37 + 1), static_cast<std::uint8_t>(i));
    const Bytes packet = ServerPacket(payload);
    wire.insert(wire.end(), packet.begin(), packet.end());
    expected.insert(expected.end(), payload.begin(), payload.end());
  }
  const Bytes too_long = ServerPacket(Pattern(5000));
  wire.insert(wire.end(), too_long.begin(), too_long.end());
  SendBytes(relay.server.fd(), wire);
  EXPECT_EQ(ReceiveUpTo(relay.harness.client.fd(), expected.size() + 1), expected);
  ExpectFailureLine(relay.Line(kind().too_long_head), kind().too_long_head, "5000");
}

TEST_P(StreamRelay, LengthBytesThatArriveAsZerosAreLoggedAndALengthOfZeroIsSkipped) {
  RunningRelay relay(kind());
  ASSERT_NO_FATAL_FAILURE(relay.Open());
  // Two zero bytes on the wire: logged, the packet has no payload, the next one follows.
  Bytes wire = ServerPacketWithWireLength(0, 0);
  const Bytes hello = ServerPacket({'h', 'e', 'l', 'l', 'o'});
  wire.insert(wire.end(), hello.begin(), hello.end());
  SendBytes(relay.server.fd(), wire);
  EXPECT_EQ(ReceiveUpTo(relay.harness.client.fd(), 5), (Bytes{'h', 'e', 'l', 'l', 'o'}));
  ExpectFailureLine(relay.Line(kind().zero_length_head), kind().zero_length_head, "0");

  // 0xFF 0xFF on the wire is a length of 0: nothing to pass on, and no end either.
  wire = ServerPacketWithWireLength(0xFF, 0xFF);
  const Bytes world = ServerPacket({'w', 'o', 'r', 'l', 'd'});
  wire.insert(wire.end(), world.begin(), world.end());
  SendBytes(relay.server.fd(), wire);
  EXPECT_EQ(ReceiveUpTo(relay.harness.client.fd(), 5), (Bytes{'w', 'o', 'r', 'l', 'd'}));
  EXPECT_EQ(relay.harness.events.Texts<event::RunLogLine>().size(), 1u);

  SendBytes(relay.harness.client.fd(), {'!'});
  ASSERT_EQ(relay.ServerReads(1).size(), 1u);  // still relaying both ways
  relay.harness.client.Close();
  EXPECT_TRUE(ClosedWithin(relay.server.fd()));
}

// The server's end between packets is the end of its sending: the application sees the end
// of the stream, may still send, and the relay ends with the application's end. An end inside
// a packet, in its prefix or its payload, or a reset broke the transfer off: the application
// sees a reset, never a clean end after cut-off data.
// An end between packets while the session ends with it (the service is gone) is a cut too.
TEST_P(StreamRelay, ServerEndsArePassedOnAndBrokenEndsReset) {
  enum class End { kBetweenPackets, kInThePrefix, kInThePayload, kReset, kWithTheSession };
  for (End end : {End::kBetweenPackets, End::kInThePrefix, End::kInThePayload, End::kReset,
                  End::kWithTheSession}) {
    const int what = static_cast<int>(end);
    RunningRelay relay(kind());
    ASSERT_NO_FATAL_FAILURE(relay.Open());
    SendBytes(relay.server.fd(), ServerPacket(Pattern(100)));
    Bytes cut = ServerPacket(Pattern(100));
    if (end == End::kInThePrefix) cut.resize(kResponsePrefixSize - 5);
    if (end == End::kInThePayload) cut.resize(kResponsePrefixSize + 10);
    if (end == End::kInThePrefix || end == End::kInThePayload) {
      SendBytes(relay.server.fd(), cut);
    }
    EXPECT_EQ(ReceiveUpTo(relay.harness.client.fd(), 100), Pattern(100)) << what;
    relay.harness.session.ending = end == End::kWithTheSession;
    if (end == End::kReset) {
      relay.server.Abort();
    } else {
      relay.server.Close();
    }
    if (end == End::kBetweenPackets) {
      EXPECT_EQ(EndSeen(relay.harness.client.fd()), PeerEnd::kEnded);
      EXPECT_FALSE(relay.harness.Finished(100ms).has_value());  // the other way is still open
      relay.harness.client.Close();
      EXPECT_TRUE(relay.harness.Finished().has_value());
      EXPECT_TRUE(relay.harness.events.Texts<event::RunLogLine>().empty());
      continue;
    }
    EXPECT_EQ(EndSeen(relay.harness.client.fd()), PeerEnd::kReset) << what;
    EXPECT_TRUE(relay.harness.Finished().has_value()) << what;
    if (end == End::kInThePayload) {
      ExpectFailureLine(relay.Line(kind().read_failed_head), kind().read_failed_head, "0");
    }
  }
}

// The application's end of its sending reaches the server as the end of the tunnel
// connection's sending; what the server still sends arrives whole, and the relay ends once
// the server has ended too, or when the server stays silent for the half-close wait.
TEST_P(StreamRelay, TheApplicationsEndIsPassedOnAndTheAnswerStillArrives) {
  RunningRelay relay(kind());
  ASSERT_NO_FATAL_FAILURE(relay.Open());
  SendBytes(relay.harness.client.fd(), Pattern(3000));
  ::shutdown(relay.harness.client.fd(), SHUT_WR);
  Bytes relayed;
  for (const ClientPacket& packet : relay.ServerReads(3000)) {
    relayed.insert(relayed.end(), packet.payload.begin(), packet.payload.end());
  }
  EXPECT_EQ(relayed, Pattern(3000));
  EXPECT_TRUE(ClosedWithin(relay.server.fd()));  // the end of the tunnel's sending
  for (int i = 0; i < 3; ++i) SendBytes(relay.server.fd(), ServerPacket(Pattern(2000)));
  Bytes answer = ReceiveUpTo(relay.harness.client.fd(), 6000);
  EXPECT_EQ(answer.size(), 6000u);
  relay.server.Close();
  EXPECT_EQ(EndSeen(relay.harness.client.fd()), PeerEnd::kEnded);
  EXPECT_TRUE(relay.harness.Finished().has_value());
}

TEST_P(StreamRelay, AHalfClosedRelayEndsWhenTheOtherSideStaysSilent) {
  UseTestTimings(400ms);
  Timings timings = CurrentTimings();
  timings.half_close_wait = 300ms;
  timings.relay_wait = 60s;  // only the half-close wait can end it
  SetTimings(timings);
  RunningRelay relay(kind());
  ASSERT_NO_FATAL_FAILURE(relay.Open());
  const auto start = std::chrono::steady_clock::now();
  ::shutdown(relay.harness.client.fd(), SHUT_WR);
  EXPECT_TRUE(ClosedWithin(relay.harness.client.fd(), 5s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
  EXPECT_TRUE(relay.harness.Finished().has_value());
  SetTimings(Timings{});
}

TEST_P(StreamRelay, SilenceOnBothSidesForTheRelayWaitClosesBoth) {
  UseTestTimings(400ms);
  // Taken before the relay can start waiting, so that a test thread scheduled late cannot
  // shorten the measured silence.
  const auto start = std::chrono::steady_clock::now();
  RunningRelay relay(kind());
  ASSERT_NO_FATAL_FAILURE(relay.Open());
  EXPECT_TRUE(ClosedWithin(relay.harness.client.fd(), 3s));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  EXPECT_TRUE(ClosedWithin(relay.server.fd()));
  EXPECT_TRUE(relay.harness.events.Texts<event::RunLogLine>().empty());
}

TEST_P(StreamRelay, ByteTotalsCountPayloadBothWays) {
  const std::uint64_t sent_before = kind().bytes_sent.load();
  const std::uint64_t received_before = kind().bytes_received.load();
  std::size_t opening = 0;
  {
    RunningRelay relay(kind());
    opening = relay.OpeningBytes();
    ASSERT_NO_FATAL_FAILURE(relay.Open());
    SendBytes(relay.harness.client.fd(), Pattern(5000));
    ASSERT_EQ(relay.ServerReads(5000).size() >= 2, true);
    for (int i = 0; i < 3; ++i) SendBytes(relay.server.fd(), ServerPacket(Pattern(1000)));
    EXPECT_EQ(ReceiveUpTo(relay.harness.client.fd(), 3000).size(), 3000u);
    relay.harness.client.Close();
    relay.server.Close();
    EXPECT_TRUE(relay.harness.Finished().has_value());
  }
  EXPECT_EQ(kind().bytes_sent.load() - sent_before, 5000u + opening);
  EXPECT_EQ(kind().bytes_received.load() - received_before, 3000u);
}

TEST_P(StreamRelay, AStopDuringATransferClosesBothSidesAndUncounts) {
  const std::uint32_t before = kind().connections.load();
  RunningRelay relay(kind());
  ASSERT_NO_FATAL_FAILURE(relay.Open());
  EXPECT_EQ(kind().connections.load(), before + 1);
  SendBytes(relay.harness.client.fd(), Pattern(3000));
  EXPECT_TRUE(BecomesTrue([&] { return relay.harness.server_sockets.size() == 1; }));
  relay.harness.Stop();
  EXPECT_TRUE(ClosedWithin(relay.harness.client.fd()));
  EXPECT_TRUE(ClosedWithin(relay.server.fd()));
  EXPECT_TRUE(relay.harness.Finished().has_value());
  EXPECT_EQ(kind().connections.load(), before);
}

INSTANTIATE_TEST_SUITE_P(BothKinds, StreamRelay, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param_info) {
                           return std::string(param_info.param ? "Socks" : "Http");
                         });

TEST(HttpRelay, AnUnreachableServerEndsTheConnectionAndItsCount) {
  UseTestTimings();
  const std::uint32_t before = GlobalProxyStats().http_connections.load();
  ServiceHarness harness(std::make_unique<HttpProxyService>(), /*server_reachable=*/false);
  SendBytes(harness.client.fd(), kHttpHead);
  EXPECT_TRUE(ClosedWithin(harness.client.fd()));
  EXPECT_EQ(harness.Finished(), false);
  EXPECT_EQ(GlobalProxyStats().http_connections.load(), before);
  SetTimings(Timings{});
}

TEST(HttpRelay, ForwardsTheBrowsersBytesFromTheFirstOnWithoutOpening) {
  UseTestTimings();
  ServiceHarness harness(std::make_unique<HttpProxyService>());
  const std::string request = "CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\n\r\n";
  SendBytes(harness.client.fd(), Bytes(request.begin(), request.end()));
  Socket server = harness.AcceptServer();
  ASSERT_TRUE(server.valid());
  PacketReader reader = ClientPacketReader();
  ClientPacket packet = ReadClientPacket(reader, server.fd());
  ASSERT_TRUE(packet.ok);
  EXPECT_EQ(packet.block.command, kCommandHttpRelay);
  EXPECT_EQ(std::string(packet.payload.begin(), packet.payload.end()), request);
  const std::string answer = "HTTP/1.1 200 Connection established\r\n\r\n";
  SendBytes(server.fd(), ServerPacket(Bytes(answer.begin(), answer.end())));
  Bytes got = ReceiveUpTo(harness.client.fd(), answer.size());
  EXPECT_EQ(std::string(got.begin(), got.end()), answer);
  harness.client.Close();
  server.Close();
  EXPECT_EQ(harness.Finished(), true);
  SetTimings(Timings{});
}

}  // namespace
}  // namespace halyard::proxy_test
