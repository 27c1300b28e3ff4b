// ServiceListener: binding, the switch-off port, the account limit, restarts and stops.
#include <gtest/gtest.h>

#include <string>

#include "proxy/connection_places.h"
#include "proxy/proxy_stats.h"
#include "proxy/route_hooks.h"
#include "proxy/service_listener.h"
#include "support/proxy_test_fixture.h"

namespace halyard::proxy_test {
namespace {

// Drives real listeners over loopback TCP: a test plays the local application on one side and a
// fake proxy server on the other, and compares what passes between them. The fixture points its
// session at the fake server's port, and the listeners in the test bodies share that session. A
// connection travels from the listener's port through a relay to the fake server, where its
// payload is read back as client packets. Statistics, connection places and timings are global to
// the process, so each test needs the previous one's connections gone and the timings restored.
const Bytes kHead = [] {
  const std::string head = "GET http://example.com/ HTTP/1.1\r\nHost: example.com\r\n\r\n";
  return Bytes(head.begin(), head.end());
}();

class Listener : public ::testing::Test {
 protected:
  void SetUp() override {
    UseTestTimings();
    session.server_port = LocalPort(server_listener.fd());
    // The tests compare absolute counts, such as exactly 2 HTTP connections, so a connection left
    // over from an earlier test would falsify them. The fatal assertion keeps the test body from
    // running in that case.
    ASSERT_EQ(GlobalProxyStats().LiveConnections(), 0u);
  }
  void TearDown() override { SetTimings(Timings{}); }

  // Connects to the HTTP port `port`, sends a request head and sees it arrive at the fake
  // proxy server on the listener's connection.
  Socket ConnectThrough(std::uint16_t port, Socket* server_side) {
    Socket client = ConnectLoopback(port);
    EXPECT_TRUE(client.valid());
    // The head has to go out before the accept below, because an HTTP relay connects to the server
    // only once it has a complete head.
    SendBytes(client.fd(), kHead);
    *server_side = AcceptWithin(server_listener.fd());
    EXPECT_TRUE(server_side->valid());
    PacketReader reader = ClientPacketReader();
    EXPECT_EQ(ReadClientPacket(reader, server_side->fd()).payload, kHead);
    return client;
  }
  // True once connecting to `port` is refused.
  static bool RefusedWithin(std::uint16_t port, milliseconds wait) {
    // Every probe that still connects is a temporary socket, closed again at once, so polling
    // leaves no client open.
    return test::Eventually([port] { return !ConnectLoopback(port).valid(); }, wait);
  }

  // Port 0 lets the system pick a free port, which SetUp reads back for the session. As fixture
  // members, this socket, the session and the event target outlive the listeners declared in the
  // test bodies.
  Socket server_listener = ListenTcp(kLoopback, 0, 16, nullptr);
  FakeSession session;
  RecordingTarget events;
};

TEST_F(Listener, AnAddressThatCannotBeBoundIsReportedWithThePort) {
  Socket occupied = ListenTcp(kLoopback, 0, 4, nullptr);
  const std::uint16_t busy_port = LocalPort(occupied.fd());
  struct Case {
    const char* local_ip;
    std::uint16_t port;
  };
  // One address is valid but its port is taken, the other cannot be parsed at all. Both must end
  // in the same message, which names only the port.
  const Case cases[] = {{"127.0.0.1", busy_port}, {"not an address", 18080}};
  for (const Case& c : cases) {
    // A fresh target for each case, so that the comparison below also proves that exactly one
    // message was sent.
    RecordingTarget target;
    ServiceListener listener(session, c.local_ip);
    EXPECT_FALSE(listener.Start(ServiceKind::kHttpProxy, c.port, &target)) << c.local_ip;
    EXPECT_EQ(target.Texts<event::ErrorMessage>(),
              std::vector<std::string>{"本地端口 " + std::to_string(c.port) +
                                       " 被其它程序占用!请关闭其它程序或修改本地端口"});
    // A failed start leaves the flag as it was; the stop that follows sets it.
    EXPECT_FALSE(listener.IsStopped());
    listener.Stop();
    EXPECT_TRUE(listener.IsStopped());
    listener.Stop();
    EXPECT_TRUE(listener.IsStopped());
  }
}

TEST_F(Listener, PortZeroSwitchesTheProtocolOff) {
  ServiceListener listener(session);
  // Port 0 counts as a successful start although nothing is bound: no error is reported, and the
  // listener is not stopped until Stop is called.
  EXPECT_TRUE(listener.Start(ServiceKind::kHttpProxy, 0, &events));
  EXPECT_EQ(listener.BoundPort(), 0);
  EXPECT_FALSE(listener.IsStopped());
  EXPECT_TRUE(events.Texts<event::ErrorMessage>().empty());
  listener.Stop();
  EXPECT_TRUE(listener.IsStopped());
}

TEST_F(Listener, ServesUntilStoppedAndServesAgainAfterANewStart) {
  ServiceListener listener(session);
  // The second round reuses the same listener object, so a flag or socket left behind by the first
  // Stop would show up here.
  for (int run = 0; run < 2; ++run) {
    ASSERT_TRUE(listener.StartOnAnyPort(ServiceKind::kHttpProxy, &events));
    const std::uint16_t port = listener.BoundPort();
    ASSERT_NE(port, 0);
    EXPECT_FALSE(listener.IsStopped());
    Socket server;
    Socket client = ConnectThrough(port, &server);
    // These three bytes are no complete head. They must still arrive as they are, since a relay
    // that is already open does not hold data back until a head is whole.
    SendBytes(client.fd(), {'G', 'E', 'T'});
    PacketReader reader = ClientPacketReader();
    ClientPacket packet = ReadClientPacket(reader, server.fd());
    ASSERT_TRUE(packet.ok) << run;
    EXPECT_EQ(packet.payload, (Bytes{'G', 'E', 'T'}));  // the next request of the connection

    listener.Stop();
    listener.Stop();  // harmless
    EXPECT_TRUE(listener.IsStopped());
    EXPECT_TRUE(ClosedWithin(client.fd())) << run;
    EXPECT_TRUE(ClosedWithin(server.fd())) << run;
    EXPECT_TRUE(RefusedWithin(port, 2s)) << run;
  }
}

// A routing change while running routes the next connection; an open one keeps its route.
TEST_F(Listener, NewRoutingServesTheNextConnectionAndLeavesTheOpenOneAlone) {
  ServiceListener listener(session);
  ASSERT_TRUE(listener.StartOnAnyPort(ServiceKind::kHttpProxy, &events));
  const std::uint16_t port = listener.BoundPort();
  Socket server;
  // Opened before any hooks are set, so this connection has the tunnel as its route.
  Socket open_client = ConnectThrough(port, &server);

  auto reject_all = std::make_shared<RouteHooks>();
  reject_all->decide = [](std::string_view, std::uint16_t) {
    route::Verdict verdict;
    verdict.route = route::Route::kReject;
    verdict.rule = "MATCH,REJECT";
    return verdict;
  };
  listener.SetRouteHooks(reject_all);
  Socket refused = ConnectLoopback(port);
  SendBytes(refused.fd(), kHead);
  // Twelve bytes are exactly the version, a space and the status code: 8 + 1 + 3.
  const Bytes answer = ReceiveUpTo(refused.fd(), 12);
  EXPECT_EQ(std::string(answer.begin(), answer.end()), "HTTP/1.1 403");
  // No waiting time is needed: the 403 has already arrived, so the decision for this connection
  // has been made.
  EXPECT_FALSE(Readable(server_listener.fd(), 0ms));  // it never reached the proxy server

  SendBytes(open_client.fd(), {'G', 'E', 'T'});  // the open connection still goes through
  PacketReader reader = ClientPacketReader();
  const ClientPacket packet = ReadClientPacket(reader, server.fd());
  ASSERT_TRUE(packet.ok);
  EXPECT_EQ(packet.payload, (Bytes{'G', 'E', 'T'}));

  listener.SetRouteHooks(nullptr);  // back to the tunnel for every connection
  Socket second_server;
  // The returned client is dropped and closes at the end of this statement; the checks inside
  // ConnectThrough are what matters here.
  ConnectThrough(port, &second_server);
  listener.Stop();
}

// The limit is held where a relay opens, for both ports together; the accept goes on.
TEST_F(Listener, TheAccountLimitHoldsRelaysBackFirstComeFirstServed) {
  session.max_connections = 2;
  ServiceListener http(session), socks(session);
  ASSERT_TRUE(http.StartOnAnyPort(ServiceKind::kHttpProxy, &events));
  ASSERT_TRUE(socks.StartOnAnyPort(ServiceKind::kSocks, &events));
  Socket clients[4], servers[4];
  // Both places go to the HTTP port, so a SOCKS client that has to wait shows that the two ports
  // share one limit.
  for (int i = 0; i < 2; ++i) clients[i] = ConnectThrough(http.BoundPort(), &servers[i]);
  EXPECT_EQ(GlobalProxyStats().http_connections.load(), 2u);

  // A complete head, then a SOCKS5 request: both are accepted and read, and wait in line.
  clients[2] = ConnectLoopback(http.BoundPort());
  SendBytes(clients[2].fd(), kHead);
  // Waiting for the queue to reach 1 before the SOCKS client connects fixes the order in line.
  // Without it either client could come first and the accepts below could be swapped.
  ASSERT_TRUE(BecomesTrue([] { return GlobalConnectionPlaces().Waiting() == 1; }));
  clients[3] = ConnectLoopback(socks.BoundPort());
  SendBytes(clients[3].fd(), {5, 1, 0});
  // The greeting is answered although no place is free; only the request that follows has to wait.
  EXPECT_EQ(ReceiveUpTo(clients[3].fd(), 2), (Bytes{5, 0}));
  const Bytes request{5, 1, 0, 1, 93, 184, 216, 34, 0, 80};
  SendBytes(clients[3].fd(), request);
  ASSERT_TRUE(BecomesTrue([] { return GlobalConnectionPlaces().Waiting() == 2; }));
  EXPECT_FALSE(AcceptWithin(server_listener.fd(), 300ms).valid());
  EXPECT_EQ(GlobalProxyStats().LiveConnections(), 2u);

  // Each relay that ends gives its place to the first in line.
  PacketReader reader = ClientPacketReader();
  // Both ends are closed so that both directions of the relay finish and its place becomes free.
  clients[0].Close();
  servers[0].Close();
  servers[2] = AcceptWithin(server_listener.fd());
  ASSERT_TRUE(servers[2].valid());
  EXPECT_EQ(ReadClientPacket(reader, servers[2].fd()).payload, kHead);
  clients[1].Close();
  servers[1].Close();
  servers[3] = AcceptWithin(server_listener.fd());
  ASSERT_TRUE(servers[3].valid());
  EXPECT_EQ(ReadClientPacket(reader, servers[3].fd()).payload, request);
  // One HTTP and one SOCKS relay are left, which is again the limit of 2.
  EXPECT_EQ(GlobalProxyStats().http_connections.load(), 1u);
  EXPECT_EQ(GlobalProxyStats().tcp_connections.load(), 1u);
  http.Stop();
  socks.Stop();
}

TEST_F(Listener, NoPlaceWithinTheRelayPlaceWaitGetsReplyOneOr503) {
  // Starts from the timings SetUp installed and changes one value, so the other test timings stay
  // in force.
  Timings timings = CurrentTimings();
  timings.relay_place_wait = 300ms;
  SetTimings(timings);
  session.max_connections = 1;
  ServiceListener http(session), socks(session);
  ASSERT_TRUE(http.StartOnAnyPort(ServiceKind::kHttpProxy, &events));
  ASSERT_TRUE(socks.StartOnAnyPort(ServiceKind::kSocks, &events));
  Socket server;
  // Holds the only place until the end of the test, so both later clients run into the wait limit.
  Socket holder = ConnectThrough(http.BoundPort(), &server);

  Socket waiting_http = ConnectLoopback(http.BoundPort());
  SendBytes(waiting_http.fd(), kHead);
  const Bytes answer = ReceiveUpTo(waiting_http.fd(), 4096);
  // With a start position of 0, rfind can match only at the beginning, so this is a prefix test.
  EXPECT_EQ(std::string(answer.begin(), answer.end()).rfind("HTTP/1.1 503 ", 0), 0u);
  EXPECT_TRUE(ClosedWithin(waiting_http.fd()));

  Socket waiting_socks = ConnectLoopback(socks.BoundPort());
  SendBytes(waiting_socks.fd(), {5, 1, 0});
  EXPECT_EQ(ReceiveUpTo(waiting_socks.fd(), 2), (Bytes{5, 0}));
  SendBytes(waiting_socks.fd(), {5, 1, 0, 1, 93, 184, 216, 34, 0, 80});
  const Bytes reply = ReceiveUpTo(waiting_socks.fd(), 10);
  // Fatal, because the next line indexes into the reply. Its second byte is the reply code, and 1
  // is the general failure of SOCKS5.
  ASSERT_EQ(reply.size(), 10u);
  EXPECT_EQ(reply[1], 1);
  EXPECT_FALSE(AcceptWithin(server_listener.fd(), 100ms).valid());  // neither reached the server
  http.Stop();
  socks.Stop();
}

TEST_F(Listener, AnUnknownServiceKindIsLoggedAndEndsAccepting) {
  ServiceListener listener(session);
  // The start itself succeeds with this value. The failure shows afterwards: the client is closed,
  // a line is logged and the port stops accepting.
  ASSERT_TRUE(listener.StartOnAnyPort(static_cast<ServiceKind>(7), &events));
  const std::uint16_t port = listener.BoundPort();
  Socket client = ConnectLoopback(port);
  EXPECT_TRUE(ClosedWithin(client.fd()));
  EXPECT_EQ(events.WaitForText<event::RunLogLine>(""), "错误的服务名");
  EXPECT_TRUE(RefusedWithin(port, 2s));
}

// The whole service under a stop: every kind of connection, in every state it can wait in.
TEST_F(Listener, StopEndsEveryConnectionAndLeavesNoCountOrDescriptorBehind) {
  // Counted before the inner scope opens anything. The listeners and all sockets of that scope are
  // destroyed before the second count, so the two numbers must be equal.
  const int descriptors_before = OpenDescriptorCount();
  {
    ServiceListener http(session), socks(session);
    ASSERT_TRUE(http.StartOnAnyPort(ServiceKind::kHttpProxy, &events));
    ASSERT_TRUE(socks.StartOnAnyPort(ServiceKind::kSocks, &events));
    std::vector<Socket> clients, servers;
    PacketReader reader = ClientPacketReader();
    // Takes a SOCKS client through greeting, request and server answer. The client's 10-byte reply
    // comes last and shows that the relay is open; both sockets are then kept in the vectors, as
    // destroying them would end the connection.
    auto open_socks = [&](const Bytes& request) {
      Socket server;
      Socket client = ConnectLoopback(socks.BoundPort());
      SendBytes(client.fd(), {5, 1, 0});
      EXPECT_EQ(ReceiveUpTo(client.fd(), 2), (Bytes{5, 0}));
      SendBytes(client.fd(), request);
      server = AcceptWithin(server_listener.fd());
      EXPECT_TRUE(ReadClientPacket(reader, server.fd()).ok);
      SendBytes(server.fd(), ServerPacket(SocksSuccessAnswer()));
      EXPECT_EQ(ReceiveUpTo(client.fd(), 10).size(), 10u);
      clients.push_back(std::move(client));
      servers.push_back(std::move(server));
    };
    for (int i = 0; i < 2; ++i) {
      Socket server;
      clients.push_back(ConnectThrough(http.BoundPort(), &server));
      servers.push_back(std::move(server));
    }
    open_socks({5, 1, 0, 1, 93, 184, 216, 34, 0, 80});    // CONNECT, relaying
    open_socks({5, 3, 0, 1, 0, 0, 0, 0, 0, 0});           // UDP ASSOCIATE, relaying
    Socket waiting = ConnectLoopback(socks.BoundPort());  // between greeting and request
    SendBytes(waiting.fd(), {5, 1, 0});
    EXPECT_EQ(ReceiveUpTo(waiting.fd(), 2), (Bytes{5, 0}));
    SendBytes(clients[0].fd(), Pattern(2000));  // data in flight

    ProxyStats& stats = GlobalProxyStats();
    EXPECT_EQ(stats.http_connections.load(), 2u);
    EXPECT_EQ(stats.tcp_connections.load(), 1u);
    EXPECT_EQ(stats.udp_associations.load(), 1u);
    EXPECT_EQ(http.RunningConnections(), 2u);
    // The CONNECT, the UDP association and the client that has only greeted. The last one has no
    // relay yet, so it appears in none of the three statistics above.
    EXPECT_EQ(socks.RunningConnections(), 3u);

    const auto stop_start = std::chrono::steady_clock::now();
    http.Stop();
    socks.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - stop_start, 500ms);  // Stop does not wait

    for (Socket& client : clients) EXPECT_TRUE(ClosedWithin(client.fd()));
    for (Socket& server : servers) EXPECT_TRUE(ClosedWithin(server.fd()));
    EXPECT_TRUE(ClosedWithin(waiting.fd()));
    // Stop returns before the connections have wound down, so both counts are polled. The deadline
    // turns a connection that never ends into a failed check instead of a hanging test.
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    while ((http.RunningConnections() + socks.RunningConnections() > 0 ||
            stats.LiveConnections() > 0) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(http.RunningConnections() + socks.RunningConnections(), 0u);
    EXPECT_EQ(stats.LiveConnections(), 0u);
  }
  EXPECT_EQ(OpenDescriptorCount(), descriptors_before);
}

}  // namespace
}  // namespace halyard::proxy_test
