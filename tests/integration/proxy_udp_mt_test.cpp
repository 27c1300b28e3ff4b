// SOCKS5 UDP associations between scripted local programs and a fake proxy server.
#include <gtest/gtest.h>

#include "platform/net.h"
#include "proxy/connection_registry.h"
#include "proxy/proxy_stats.h"
#include "proxy/route_hooks.h"
#include "proxy/socks_service.h"
#include "support/proxy_test_fixture.h"
#include "support/udp_echo.h"

namespace halyard::proxy_test {
namespace {

const Bytes kUdpAssociate{5, 3, 0, 1, 0, 0, 0, 0, 0, 0};

// EXPECT is used because gtest's ASSERT macros cannot stand in a function that returns a value; a
// failed bind is reported here and the socket is still returned.
Socket LocalUdpSocket() {
  Socket socket = test::BindLoopback(SOCK_DGRAM);
  EXPECT_TRUE(socket.valid());
  return socket;
}

// A failed ASSERT leaves just this helper and the calling test goes on. The port is converted to
// network order here, while kLoopback is stored as it stands and so must already be in network
// order.
void SendDatagram(int fd, std::uint16_t port, const Bytes& datagram) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = kLoopback;
  to.sin_port = htons(port);
  ASSERT_EQ(::sendto(fd, datagram.data(), datagram.size(), 0,
                     reinterpret_cast<const sockaddr*>(&to), sizeof(to)),
            static_cast<ssize_t>(datagram.size()));
}

// Silence within `wait` and a failed recv both give nullopt. A zero-length datagram gives an empty
// vector instead, so the two outcomes stay distinguishable.
std::optional<Bytes> ReceiveDatagram(int fd, milliseconds wait = kPeerWait) {
  if (!Readable(fd, wait)) return std::nullopt;
  // Larger than any UDP payload over IPv4, so recv cannot cut a datagram short and size
  // comparisons in the tests are exact.
  Bytes datagram(65536);
  const ssize_t got = ::recv(fd, datagram.data(), datagram.size(), 0);
  if (got < 0) return std::nullopt;
  datagram.resize(static_cast<std::size_t>(got));
  return datagram;
}

// A SOCKS5 socks datagram as a client writes it: header for 1.2.3.4:53, then `data`.
Bytes SocksDatagram(const Bytes& data) {
  // Two reserved bytes, fragment 0, address type 1, four address bytes and a big-endian port: 10
  // bytes in front of the data, so 40 bytes of data make a 50-byte datagram.
  Bytes datagram{0, 0, 0, 1, 1, 2, 3, 4, 0, 53};
  datagram.insert(datagram.end(), data.begin(), data.end());
  return datagram;
}

// Each test gets its own running service, a connected client and a bound UDP socket playing the
// local program. `server` stays empty until Associate() accepts the service's connection, so tests
// call Open() or Associate() before they use it.
class UdpAssociation : public ::testing::Test {
 protected:
  // The timings outlive the fixture object, so the defaults are put back for whichever test runs
  // next.
  void TearDown() override { SetTimings(Timings{}); }

  // Greets, asks for an association and lets the fake server answer `answer`; returns the
  // client's reply.
  Bytes Associate(const Bytes& answer) {
    // The greeting offers a single method, 0 (no authentication), and the answer {5, 0} selects
    // it.
    SendBytes(harness.client.fd(), {5, 1, 0});
    EXPECT_EQ(ReceiveUpTo(harness.client.fd(), 2), (Bytes{5, 0}));
    SendBytes(harness.client.fd(), kUdpAssociate);
    server = harness.AcceptServer();
    EXPECT_TRUE(server.valid());
    // The first packet on the tunnel carries the client's request byte for byte as its payload.
    ClientPacket opening = ReadClientPacket(reader, server.fd());
    EXPECT_TRUE(opening.ok);
    EXPECT_EQ(opening.block.command, kCommandSocksUdp);
    EXPECT_EQ(opening.payload, kUdpAssociate);
    // The client's reply depends on this answer, so it has to be sent before the reply is read.
    SendBytes(server.fd(), ServerPacket(answer));
    return ReceiveUpTo(harness.client.fd(), 10);
  }
  // Opens an association that the server accepts; the UDP port it relays on.
  std::uint16_t Open() {
    Bytes reply = Associate(SocksSuccessAnswer());
    EXPECT_EQ(reply.size(), 10u);
    // Guards the indexing below. Callers treat port 0 as a failed opening and stop there.
    if (reply.size() != 10) return 0;
    EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 8), (Bytes{5, 0, 0, 1, 127, 0, 0, 1}));
    // The port is big-endian in the last two bytes: 0x1F and 0x90 give 0x1F90, which is 8080.
    return static_cast<std::uint16_t>(reply[8] << 8 | reply[9]);
  }
  std::optional<std::string> Line(std::string_view head) {
    return harness.events.WaitForText<event::RunLogLine>(head);
  }
  void ExpectEnded() {
    // Several tests close the server's end themselves before coming here; then there is no
    // descriptor left to watch and the check is skipped.
    if (server.valid()) {
      EXPECT_TRUE(ClosedWithin(server.fd()));
    }
    EXPECT_TRUE(ClosedWithin(harness.client.fd()));
    EXPECT_TRUE(harness.Finished().has_value());
  }

  // The service reads the time-outs when it starts, with the harness.
  bool timings_set_ = (UseTestTimings(), true);
  // Must stay declared below timings_set_: members are initialised in declaration order, and the
  // service would otherwise start with the wrong time-outs.
  ServiceHarness harness{std::make_unique<SocksService>(LocalHostAddress())};
  Socket server;
  PacketReader reader = ClientPacketReader();
  Socket program = LocalUdpSocket();
};

TEST_F(UdpAssociation, RelaysEachDatagramAsOnePacketAndEachPacketAsOneDatagram) {
  // The counters belong to the whole process and keep what earlier tests added, so this test
  // compares differences with these starting values.
  const std::uint32_t before = GlobalProxyStats().udp_associations.load();
  const std::uint64_t sent_before = GlobalProxyStats().udp_bytes_sent.load();
  const std::uint64_t received_before = GlobalProxyStats().udp_bytes_received.load();
  const std::uint16_t port = Open();
  ASSERT_NE(port, 0);
  // Read without waiting, so the association has to be counted before the success reply goes out
  // to the client.
  EXPECT_EQ(GlobalProxyStats().udp_associations.load(), before + 1);

  const Bytes question = SocksDatagram(Pattern(40));
  SendDatagram(program.fd(), port, question);
  ClientPacket packet = ReadClientPacket(reader, server.fd());
  ASSERT_TRUE(packet.ok);
  EXPECT_EQ(packet.block.command, kCommandSocksUdp);
  EXPECT_EQ(packet.block.session_id, kSessionId);
  EXPECT_EQ(packet.block.session_cookie, kSessionCookie);
  // The SOCKS5 header travels inside the payload; the relay neither strips nor rewrites it.
  EXPECT_EQ(packet.payload, question);

  // Two packets in one write still come back as two datagrams.
  const Bytes first = SocksDatagram(Pattern(20, 1)), second = SocksDatagram(Pattern(30, 2));
  Bytes wire = ServerPacket(first);
  const Bytes more = ServerPacket(second);
  wire.insert(wire.end(), more.begin(), more.end());
  SendBytes(server.fd(), wire);
  EXPECT_EQ(ReceiveDatagram(program.fd()), first);
  EXPECT_EQ(ReceiveDatagram(program.fd()), second);

  server.Close();
  EXPECT_TRUE(ClosedWithin(harness.client.fd()));
  EXPECT_TRUE(harness.Finished().has_value());
  // Checked after Finished(), when the relay can no longer change the counters. The byte counts
  // include the 10-byte headers: 50 bytes sent, and 30 + 40 = 70 received.
  EXPECT_EQ(GlobalProxyStats().udp_associations.load(), before);
  EXPECT_EQ(GlobalProxyStats().udp_bytes_sent.load() - sent_before, question.size());
  EXPECT_EQ(GlobalProxyStats().udp_bytes_received.load() - received_before,
            first.size() + second.size());
}

// Closed from the connection list: the application's connection is reset and the relay ends,
// whatever the association was doing; its bytes stay listed.
TEST_F(UdpAssociation, ClosingItInTheRegistryResetsTheApplicationAndEndsTheRelay) {
  const std::uint16_t port = Open();
  ASSERT_NE(port, 0);
  const Bytes question = SocksDatagram(Pattern(40));
  SendDatagram(program.fd(), port, question);
  ASSERT_TRUE(ReadClientPacket(reader, server.fd()).ok);
  // The registry serves the whole process, so the client's own port is what singles out this
  // association's record.
  const std::uint16_t application_port = LocalPort(harness.client.fd());
  // Takes a new snapshot at each call, so repeated calls see the record's current state and not a
  // copy from the first look.
  const auto entry = [&]() -> std::optional<ConnectionRecord> {
    for (const ConnectionRecord& record : GlobalConnectionRegistry().Snapshot()) {
      if (record.details.local.application.port == application_port) return record;
    }
    return std::nullopt;
  };
  // Polled, because the packet may reach the fake server before the registry shows its bytes.
  ASSERT_TRUE(BecomesTrue([&] { return entry() && entry()->up == question.size(); }));
  EXPECT_EQ(entry()->details.protocol, ConnectionProtocol::kSocksUdp);
  EXPECT_TRUE(GlobalConnectionRegistry().Close(entry()->id));
  // A reset is told apart from an orderly close here; plain ClosedWithin() would not pin that
  // down.
  EXPECT_EQ(EndSeen(harness.client.fd()), PeerEnd::kReset);
  EXPECT_TRUE(ClosedWithin(server.fd()));  // the relay ended: its tunnel connection too
  server.Close();
  EXPECT_TRUE(harness.Finished().has_value());
  // The record has to remain in the snapshot after the relay has ended, marked as no longer open.
  EXPECT_FALSE(entry()->open());
}

// The association serves the application that asked for it (no port declared: the port of
// its first datagram); another local process can neither inject datagrams nor take replies.
TEST_F(UdpAssociation, OnlyTheAssociatingApplicationIsServed) {
  const std::uint16_t port = Open();
  ASSERT_NE(port, 0);
  // No datagram has yet shown the relay where the program listens, so this packet has no
  // destination. Were it kept, `program` would receive it ahead of "late" below.
  SendBytes(server.fd(), ServerPacket(SocksDatagram({'e', 'a', 'r', 'l', 'y'})));  // nobody yet
  // Dropping leaves no trace; give the relay time to take the packet before anyone sends.
  std::this_thread::sleep_for(200ms);
  Socket other = LocalUdpSocket();
  SendDatagram(program.fd(), port, SocksDatagram({1}));
  ClientPacket first = ReadClientPacket(reader, server.fd());
  ASSERT_TRUE(first.ok);
  EXPECT_EQ(first.payload, SocksDatagram({1}));
  SendDatagram(other.fd(), port, SocksDatagram({2}));  // dropped
  // Sent after the stranger's datagram, so if {2} had been relayed it would be the next packet the
  // server reads, in place of {3}.
  SendDatagram(program.fd(), port, SocksDatagram({3}));
  ClientPacket next = ReadClientPacket(reader, server.fd());
  ASSERT_TRUE(next.ok);
  EXPECT_EQ(next.payload, SocksDatagram({3}));
  const Bytes answer = SocksDatagram({'l', 'a', 't', 'e'});
  SendBytes(server.fd(), ServerPacket(answer));
  EXPECT_EQ(ReceiveDatagram(program.fd()), answer);
  // The answer has already arrived at `program` by now, so a short wait is enough to show that
  // `other` got no copy.
  EXPECT_FALSE(ReceiveDatagram(other.fd(), 100ms).has_value());
  server.Close();
  ExpectEnded();
}

TEST_F(UdpAssociation, ADatagramOf1761BytesIsRelayedAndALongerOneEndsTheAssociation) {
  const std::uint16_t port = Open();
  ASSERT_NE(port, 0);
  // The limit applies to the whole datagram as it arrives, header included, so the bytes are not
  // built with SocksDatagram().
  const Bytes largest = Pattern(1761);
  SendDatagram(program.fd(), port, largest);
  ClientPacket packet = ReadClientPacket(reader, server.fd());
  ASSERT_TRUE(packet.ok);
  EXPECT_EQ(packet.payload, largest);

  // One byte over the limit. `server` is still open on the test's side, so ExpectEnded() also
  // checks that the relay drops its tunnel connection.
  SendDatagram(program.fd(), port, Pattern(1762));
  ExpectEnded();  // nothing cut short reaches the server
}

TEST_F(UdpAssociation, ServerPacketsAbove1533BytesEndTheAssociationWithALogLine) {
  const std::uint16_t port = Open();
  ASSERT_NE(port, 0);
  // The relay learns the program's port from this datagram; without it the 1533-byte packet would
  // have nowhere to go.
  SendDatagram(program.fd(), port, SocksDatagram({1}));
  ASSERT_TRUE(ReadClientPacket(reader, server.fd()).ok);
  const Bytes largest = Pattern(1533);
  SendBytes(server.fd(), ServerPacket(largest));
  EXPECT_EQ(ReceiveDatagram(program.fd()), largest);
  SendBytes(server.fd(), ServerPacket(Pattern(1534)));
  // The logged error code is the size of the offending packet, 1534.
  ExpectFailureLine(Line("UDP接收服务器数据错误,错误码:"), "UDP接收服务器数据错误,错误码:", "1534");
  ExpectEnded();
}

TEST_F(UdpAssociation, ZeroLengthBytesAreLoggedAndTheAssociationGoesOn) {
  const std::uint16_t port = Open();
  ASSERT_NE(port, 0);
  SendDatagram(program.fd(), port, SocksDatagram({1}));
  ASSERT_TRUE(ReadClientPacket(reader, server.fd()).ok);
  // Three packets go out in one write: length bytes 0 and 0, length bytes 0xFF and 0xFF, and an
  // ordinary answer. The first datagram the program receives must be that answer, which shows that
  // neither packet before it produced one.
  Bytes wire = ServerPacketWithWireLength(0, 0);
  const Bytes empty = ServerPacketWithWireLength(0xFF, 0xFF);
  const Bytes answer = SocksDatagram({'o', 'k'});
  const Bytes packet = ServerPacket(answer);
  wire.insert(wire.end(), empty.begin(), empty.end());
  wire.insert(wire.end(), packet.begin(), packet.end());
  SendBytes(server.fd(), wire);
  EXPECT_EQ(ReceiveDatagram(program.fd()), answer);  // the empty packet sends no datagram
  ExpectFailureLine(Line("UDP 接收服务器的数据长度为:"), "UDP 接收服务器的数据长度为:", "0");
  server.Close();
  ExpectEnded();
}

TEST_F(UdpAssociation, OutlivesTheClientsTcpConnectionWhileDatagramsFlow) {
  const std::uint16_t port = Open();
  ASSERT_NE(port, 0);
  // The TCP connection goes before the first datagram is sent, so the relay has to accept a new
  // program with no client connected.
  harness.client.Close();
  SendDatagram(program.fd(), port, SocksDatagram({7}));
  ASSERT_TRUE(ReadClientPacket(reader, server.fd()).ok);
  EXPECT_FALSE(harness.Finished(50ms).has_value());
  server.Close();
  EXPECT_TRUE(harness.Finished().has_value());
}

TEST_F(UdpAssociation, ARefusedOpeningRepliesFailureWithThePort) {
  const std::uint32_t before = GlobalProxyStats().udp_associations.load();
  Bytes reply = Associate({5, 1, 0, 1, 0, 0, 0, 0, 0, 0});
  ASSERT_EQ(reply.size(), 10u);
  EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 8), (Bytes{5, 1, 0, 1, 127, 0, 0, 1}));
  EXPECT_NE(reply[8] << 8 | reply[9], 0);
  ExpectEnded();
  EXPECT_EQ(GlobalProxyStats().udp_associations.load(), before);
}

// Written without the fixture, whose harness would already be running by the time a test body
// could choose the 400 ms wait.
TEST(UdpAssociationSilence, EndsAfterTheRelayWaitAndClosesTheClient) {
  UseTestTimings(400ms);
  ServiceHarness harness(std::make_unique<SocksService>(LocalHostAddress()));
  SendBytes(harness.client.fd(), {5, 1, 0});
  ASSERT_EQ(ReceiveUpTo(harness.client.fd(), 2), (Bytes{5, 0}));
  SendBytes(harness.client.fd(), kUdpAssociate);
  Socket server = harness.AcceptServer();
  PacketReader reader = ClientPacketReader();
  ASSERT_TRUE(ReadClientPacket(reader, server.fd()).ok);
  // Taken before the association can start waiting (it starts with this answer), so that a
  // test thread scheduled late cannot shorten the measured silence.
  const auto start = std::chrono::steady_clock::now();
  SendBytes(server.fd(), ServerPacket(SocksSuccessAnswer()));
  ASSERT_EQ(ReceiveUpTo(harness.client.fd(), 10).size(), 10u);
  EXPECT_TRUE(ClosedWithin(harness.client.fd(), 3s));
  // The bound sits 100 ms below the configured wait to leave room for timer and scheduling
  // differences.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  EXPECT_TRUE(ClosedWithin(server.fd()));
  // There is no fixture TearDown() here, so the defaults are restored by hand.
  SetTimings(Timings{});
}

// With rules in force each datagram goes its own way: one to a DIRECT echo leaves from the
// client and its answer comes back wrapped; a PROXY one travels in the association's packets.
TEST(RoutedUdpAssociation, DirectAndProxiedDatagramsBothComeBack) {
  UseTestTimings();
  test::UdpEcho echo;
  ASSERT_TRUE(echo.started());
  auto hooks = std::make_shared<RouteHooks>();
  // Decides by port alone: the echo's port goes direct and others, such as port 53 in
  // SocksDatagram(), go through the proxy. The port is captured by value, so the hook does not
  // depend on this scope.
  hooks->decide = [direct = echo.port()](std::string_view, std::uint16_t port) {
    route::Verdict verdict;
    verdict.route = port == direct ? route::Route::kDirect : route::Route::kProxy;
    return verdict;
  };
  ProxyStats& stats = GlobalProxyStats();
  const std::uint64_t direct_sent = stats.direct_udp.bytes_sent.load();
  const std::uint64_t tunnel_sent = stats.udp_bytes_sent.load();
  ServiceHarness harness(std::make_unique<SocksService>(LocalHostAddress()), true, hooks);
  SendBytes(harness.client.fd(), {5, 1, 0});
  ASSERT_EQ(ReceiveUpTo(harness.client.fd(), 2), (Bytes{5, 0}));
  SendBytes(harness.client.fd(), kUdpAssociate);
  Socket server = harness.AcceptServer();
  ASSERT_TRUE(server.valid());
  PacketReader reader = ClientPacketReader();
  ASSERT_TRUE(ReadClientPacket(reader, server.fd()).ok);
  SendBytes(server.fd(), ServerPacket(SocksSuccessAnswer()));
  const Bytes reply = ReceiveUpTo(harness.client.fd(), 10);
  ASSERT_EQ(reply.size(), 10u);
  const auto relay_port = static_cast<std::uint16_t>(reply[8] << 8 | reply[9]);
  Socket program = LocalUdpSocket();

  Bytes to_echo{0,
                0,
                0,
                1,
                127,
                0,
                0,
                1,
                static_cast<std::uint8_t>(echo.port() >> 8),
                static_cast<std::uint8_t>(echo.port() & 0xFF)};
  const Bytes data = Pattern(25, 3);
  to_echo.insert(to_echo.end(), data.begin(), data.end());
  SendDatagram(program.fd(), relay_port, to_echo);
  // The relay strips the header before sending and puts one naming the sender before the answer.
  // The sender is the echo itself, so the result equals the 35 bytes sent.
  EXPECT_EQ(ReceiveDatagram(program.fd()), to_echo);  // from 127.0.0.1:echo, wrapped the same
  EXPECT_EQ(echo.Echoed(), 1);
  // Direct traffic is counted without the header, 25 bytes here, whereas the tunnel counter
  // checked at the end takes the whole 40-byte datagram.
  EXPECT_EQ(stats.direct_udp.bytes_sent.load(), direct_sent + data.size());

  const Bytes proxied = SocksDatagram(Pattern(30, 4));
  SendDatagram(program.fd(), relay_port, proxied);
  // Had the direct datagram also gone into the tunnel, it would be read here first.
  const ClientPacket packet = ReadClientPacket(reader, server.fd());
  ASSERT_TRUE(packet.ok);
  EXPECT_EQ(packet.payload, proxied);  // only the proxied datagram reached the server
  const Bytes answer = SocksDatagram(Pattern(12, 5));
  SendBytes(server.fd(), ServerPacket(answer));
  EXPECT_EQ(ReceiveDatagram(program.fd()), answer);

  server.Close();
  EXPECT_TRUE(ClosedWithin(harness.client.fd()));
  EXPECT_TRUE(harness.Finished().has_value());
  EXPECT_EQ(stats.udp_bytes_sent.load(), tunnel_sent + proxied.size());
}

}  // namespace
}  // namespace halyard::proxy_test
