// The registry of live connections: each connection of the local ports is listed with the
// destination it asked for, its route and its bytes as they flow; closing one by its id resets
// that application's connection while the others go on.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "proxy/connection_registry.h"
#include "proxy/route_hooks.h"
#include "proxy/socks_service.h"
#include "support/proxy_test_fixture.h"

namespace halyard::proxy_test {
namespace {

using route::Route;

class ConnectionRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { UseTestTimings(); }
  void TearDown() override { SetTimings(Timings{}); }
};

std::shared_ptr<const RouteHooks> RouteByPort(std::uint16_t port, Route route) {
  auto hooks = std::make_shared<RouteHooks>();
  hooks->decide = [port, route](std::string_view, std::uint16_t asked) {
    route::Verdict verdict;
    verdict.route = asked == port ? route : Route::kProxy;
    return verdict;
  };
  return hooks;
}

// Greets and sends a CONNECT to 127.0.0.1:port; the reply code, or -1 without a reply.
int SocksOpen(const Socket& client, std::uint16_t port) {
  SendBytes(client.fd(), Bytes{5, 1, 0});
  if (ReceiveUpTo(client.fd(), 2).size() != 2) return -1;
  SendBytes(client.fd(), Bytes{5, 1, 0, 1, 127, 0, 0, 1, static_cast<std::uint8_t>(port >> 8),
                               static_cast<std::uint8_t>(port & 0xFF)});
  const Bytes reply = ReceiveUpTo(client.fd(), 10);
  return reply.size() == 10 ? reply[1] : -1;
}

// The registry's record of the connection whose application end is `client`, as it is now.
std::optional<ConnectionRecord> RecordOf(const Socket& client) {
  const std::uint16_t port = LocalPort(client.fd());
  std::optional<ConnectionRecord> found;
  for (const ConnectionRecord& record : GlobalConnectionRegistry().Snapshot()) {
    if (record.details.local.application.port == port) found = record;
  }
  return found;
}

// One direct connection through the SOCKS5 port and its origin's end.
struct DirectConnection {
  DirectConnection(const Socket& origin_listener, std::uint16_t origin_port)
      : harness(std::make_unique<SocksService>(kLoopback), true,
                RouteByPort(origin_port, Route::kDirect)) {
    opened = SocksOpen(harness.client, origin_port) == 0;
    origin = AcceptWithin(origin_listener.fd());
  }
  // One exchange: `up` bytes to the origin, `down` back; true when both arrived whole.
  bool Exchange(std::size_t up, std::size_t down) {
    SendBytes(harness.client.fd(), Pattern(up));
    if (ReceiveUpTo(origin.fd(), up).size() != up) return false;
    SendBytes(origin.fd(), Pattern(down, 7));
    return ReceiveUpTo(harness.client.fd(), down).size() == down;
  }

  ServiceHarness harness;
  bool opened = false;
  Socket origin;
};

TEST_F(ConnectionRegistryTest, ListsLiveConnectionsAndClosingOneResetsOnlyThatApplication) {
  ConnectionRegistry& registry = GlobalConnectionRegistry();
  Socket origin_listener = ListenTcp(kLoopback, 0, 4, nullptr);
  const std::uint16_t origin_port = LocalPort(origin_listener.fd());
  DirectConnection first(origin_listener, origin_port);
  DirectConnection second(origin_listener, origin_port);
  ASSERT_TRUE(first.opened && first.origin.valid());
  ASSERT_TRUE(second.opened && second.origin.valid());
  ASSERT_TRUE(first.Exchange(5, 6000));
  ASSERT_TRUE(second.Exchange(70000, 3));

  // The counts are brought up as the bytes pass, not at the connection's end.
  std::optional<ConnectionRecord> record;
  ASSERT_TRUE(BecomesTrue([&] {
    record = RecordOf(first.harness.client);
    return record && record->up == 5 && record->down == 6000;
  }));
  EXPECT_TRUE(record->open());
  EXPECT_EQ(record->details.host, "127.0.0.1");
  EXPECT_EQ(record->details.port, origin_port);
  EXPECT_EQ(record->details.protocol, ConnectionProtocol::kSocksTcp);
  EXPECT_EQ(record->details.route, ConnectionRoute::kDirect);
  EXPECT_EQ(record->details.local.application.address, "127.0.0.1");
  // The local end as the application sees its peer: the port it connected to.
  sockaddr_in peer{};
  socklen_t size = sizeof peer;
  ASSERT_EQ(::getpeername(first.harness.client.fd(), reinterpret_cast<sockaddr*>(&peer), &size), 0);
  EXPECT_EQ(record->details.local.port.port, ntohs(peer.sin_port));
  ASSERT_TRUE(BecomesTrue([&] {
    const std::optional<ConnectionRecord> other = RecordOf(second.harness.client);
    return other && other->up == 70000 && other->down == 3;
  }));

  ASSERT_TRUE(registry.Close(record->id));
  EXPECT_EQ(EndSeen(first.harness.client.fd()), PeerEnd::kReset);
  EXPECT_TRUE(first.harness.Finished().has_value());
  // The closed one stays listed with its final counts; a second close finds nothing open.
  const std::optional<ConnectionRecord> closed = RecordOf(first.harness.client);
  ASSERT_TRUE(closed.has_value());
  EXPECT_FALSE(closed->open());
  EXPECT_EQ(closed->up, 5u);
  EXPECT_EQ(closed->down, 6000u);
  EXPECT_FALSE(registry.Close(record->id));

  // The other connection goes on.
  ASSERT_TRUE(second.Exchange(10, 20));
  ASSERT_TRUE(BecomesTrue([&] {
    const std::optional<ConnectionRecord> other = RecordOf(second.harness.client);
    return other && other->open() && other->up == 70010 && other->down == 23;
  }));
  ::shutdown(second.harness.client.fd(), SHUT_WR);
  second.origin.Close();
  EXPECT_EQ(EndSeen(second.harness.client.fd()), PeerEnd::kEnded);
  EXPECT_TRUE(second.harness.Finished().has_value());
}

TEST_F(ConnectionRegistryTest, TunnelAndRefusedConnectionsAreListedWithTheNameTheyAskedFor) {
  const Bytes by_name = {5,   1,   0,   3,   11,  'e', 'x', 'a', 'm',
                         'p', 'l', 'e', '.', 'c', 'o', 'm', 1,   187};
  {  // through the tunnel: the server's payload is counted down, the application's up
    ServiceHarness harness(std::make_unique<SocksService>(kLoopback));
    SendBytes(harness.client.fd(), Bytes{5, 1, 0});
    ASSERT_EQ(ReceiveUpTo(harness.client.fd(), 2).size(), 2u);
    SendBytes(harness.client.fd(), by_name);
    Socket server = harness.AcceptServer();
    ASSERT_TRUE(server.valid());
    PacketReader reader = ClientPacketReader();
    ASSERT_TRUE(ReadClientPacket(reader, server.fd()).ok);
    SendBytes(server.fd(), ServerPacket(SocksSuccessAnswer()));
    ASSERT_EQ(ReceiveUpTo(harness.client.fd(), 10).size(), 10u);
    SendBytes(harness.client.fd(), Pattern(300));
    ASSERT_TRUE(ReadClientPacket(reader, server.fd()).ok);
    SendBytes(server.fd(), ServerPacket(Pattern(1000)));
    ASSERT_EQ(ReceiveUpTo(harness.client.fd(), 1000).size(), 1000u);
    std::optional<ConnectionRecord> record;
    ASSERT_TRUE(BecomesTrue([&] {
      record = RecordOf(harness.client);
      return record && record->up == 300 && record->down == 1000;
    }));
    EXPECT_EQ(record->details.host, "example.com");
    EXPECT_EQ(record->details.port, 443);
    EXPECT_EQ(record->details.route, ConnectionRoute::kTunnel);
    harness.client.Close();
    server.Close();
    EXPECT_TRUE(harness.Finished().has_value());
  }
  {  // refused by a rule: listed among the closed ones at once
    ServiceHarness harness(std::make_unique<SocksService>(kLoopback), true,
                           RouteByPort(443, Route::kReject));
    SendBytes(harness.client.fd(), Bytes{5, 1, 0});
    ASSERT_EQ(ReceiveUpTo(harness.client.fd(), 2).size(), 2u);
    SendBytes(harness.client.fd(), by_name);
    const Bytes reply = ReceiveUpTo(harness.client.fd(), 10);
    ASSERT_EQ(reply.size(), 10u);
    EXPECT_EQ(reply[1], 2);
    const std::optional<ConnectionRecord> record = RecordOf(harness.client);
    ASSERT_TRUE(record.has_value());
    EXPECT_FALSE(record->open());
    EXPECT_EQ(record->details.host, "example.com");
    EXPECT_EQ(record->details.route, ConnectionRoute::kRejected);
    harness.client.Close();
    EXPECT_TRUE(harness.Finished().has_value());
  }
}

TEST(ConnectionRegistryKeeping, KeepsTheLastClosedOnesAndWhatEndedForACollector) {
  ConnectionRegistry registry;
  registry.SetCollecting(true);
  for (std::size_t i = 0; i < ConnectionRegistry::kKeptClosed + 5; ++i) {
    ConnectionDetails details;
    details.host = "h" + std::to_string(i);
    ConnectionRegistry::Registration registration = registry.Register(details, {});
    registration.traffic()->up.fetch_add(i);
  }
  ConnectionDetails live_details;
  live_details.host = "live";
  ConnectionRegistry::Registration live = registry.Register(live_details, {});
  const std::vector<ConnectionRecord> snapshot = registry.Snapshot();
  ASSERT_EQ(snapshot.size(), ConnectionRegistry::kKeptClosed + 1);
  EXPECT_EQ(snapshot.front().details.host, "live");
  EXPECT_TRUE(snapshot.front().open());
  EXPECT_EQ(snapshot[1].details.host, "h5");  // the oldest closed ones went
  EXPECT_EQ(snapshot.back().details.host, "h204");
  // Everything that ended, once, for the collector.
  const std::vector<ConnectionRecord> ended = registry.TakeEnded();
  ASSERT_EQ(ended.size(), ConnectionRegistry::kKeptClosed + 5);
  EXPECT_EQ(ended.front().up, 0u);
  EXPECT_EQ(ended.back().up, 204u);
  EXPECT_TRUE(registry.TakeEnded().empty());
}

}  // namespace
}  // namespace halyard::proxy_test
