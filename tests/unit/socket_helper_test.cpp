/*
 * Tries the connect, wait and UDP helpers on real loopback sockets. ConnectTcp gives either a
 * connected socket or an error, and an interrupt flag can end it early; the waits return 0 when
 * the socket is ready and -1 on a time-out or a bad descriptor. Listener and Connection supply the
 * peers, and their sockets may be invalid, so the tests check them before use.
 */
#include "tunnel/socket_helper.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "platform/net.h"
#include "support/descriptor_count.h"
#include "support/loopback.h"
#include "support/stalled_listener.h"

namespace halyard {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

const std::uint32_t kLoopback = test::LoopbackAddress();

// A loopback listener on a system-chosen port.
struct Listener {
  // Port 0 lets the system choose; the number is then read back from the socket, which is why
  // socket must be declared before port.
  Socket socket = ListenTcp(kLoopback, 0, 8, nullptr);
  std::uint16_t port = socket ? test::LocalPort(socket.fd()) : 0;
};

// A connected pair: `client` from ConnectTcp, `server` accepted.
struct Connection {
  Socket client;
  Socket server;
  // Needs no second thread, because the system completes the connect through the listener's queue
  // before accept is called. The listener closes at the end, which does not affect the accepted
  // connection. An early return leaves both sockets invalid.
  Connection() {
    Listener listener;
    if (!listener.socket) return;
    auto connected = SocketHelper::ConnectTcp(kLoopback, listener.port);
    if (!connected) return;
    client = std::move(connected.value());
    server = Socket(::accept(listener.socket.fd(), nullptr, nullptr));
  }
};

TEST(ConnectTcp, ClosedPortFailsWithoutLeakingADescriptor) {
  const std::uint16_t closed_port = test::FreeLoopbackPort();
  ASSERT_NE(closed_port, 0);
  // Counted after the port search, so descriptors used there do not matter; the inner block
  // destroys the result before the second count.
  const int before = test::OpenDescriptorCount();
  {
    const auto connected = SocketHelper::ConnectTcp(kLoopback, closed_port);
    ASSERT_FALSE(connected.ok());
    EXPECT_EQ(connected.error(), SocketError::kConnectFailed);
    EXPECT_EQ(LastSocketError(), ECONNREFUSED) << "the connect's error is kept for the caller";
  }
  EXPECT_EQ(test::OpenDescriptorCount(), before);
}

// A connect to a server that drops connection attempts would run to the system's time-out
// (minutes); a raised interrupt ends it at once, whether raised before the connect or during it.
TEST(ConnectTcp, InterruptEndsAHangingConnect) {
  for (const bool raise_first : {true, false}) {
    SCOPED_TRACE(raise_first ? "raised before" : "raised during");
    test::StalledListener server;
    ASSERT_NE(server.port, 0);
    WakeFlag interrupt;
    if (raise_first) interrupt.Raise();
    // Runs on its own thread so that the test can limit its wait. The future is declared after
    // server and interrupt and its destructor waits for the thread, so the captured references
    // stay valid.
    auto connect = std::async(std::launch::async, [&] {
      return SocketHelper::ConnectTcp(kLoopback, server.port, &interrupt);
    });
    if (!raise_first) {
      ASSERT_EQ(connect.wait_for(milliseconds(300)), std::future_status::timeout)
          << "the connect did not hang: the test shows nothing";
      interrupt.Raise();
    }
    ASSERT_EQ(connect.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    const auto connected = connect.get();
    ASSERT_FALSE(connected.ok());
    EXPECT_EQ(connected.error(), SocketError::kConnectFailed);
  }
}

// A flag that was raised earlier must not stop a later connect once it has been cleared.
TEST(ConnectTcp, ClearedInterruptLetsTheConnectThrough) {
  Listener listener;
  ASSERT_TRUE(listener.socket.valid());
  WakeFlag interrupt;
  interrupt.Raise();
  interrupt.Clear();
  const auto client = SocketHelper::ConnectTcp(kLoopback, listener.port, &interrupt);
  ASSERT_TRUE(client.ok());
  EXPECT_TRUE(SocketHelper::WaitWritable(client.value().fd(), 1) == 0);
}

TEST(ConnectTcp, ConnectsAndCarriesBytes) {
  Connection connection;
  ASSERT_TRUE(connection.client.valid());
  ASSERT_TRUE(connection.server.valid());
  const char message[] = "hello";
  // sizeof counts the closing NUL, so six bytes travel and the received array is a complete string
  // for the comparison below.
  ASSERT_EQ(SendAll(connection.client.fd(), message, sizeof(message)), long{sizeof(message)});
  char received[sizeof(message)] = {};
  ASSERT_EQ(SocketHelper::WaitReadable(connection.server.fd(), 2), 0);
  EXPECT_EQ(ReceiveOnce(connection.server.fd(), received, sizeof(received)), long{sizeof(message)});
  EXPECT_STREQ(received, message);
}

TEST(WaitReadable, SilentConnectionTimesOutAfterTheWholeSeconds) {
  Connection connection;
  ASSERT_TRUE(connection.server.valid());
  // The same socket is writable, so the -1 below comes from missing data and not from a broken
  // connection.
  EXPECT_EQ(SocketHelper::WaitWritable(connection.client.fd(), 1), 0);

  const auto start = steady_clock::now();
  EXPECT_EQ(SocketHelper::WaitReadable(connection.client.fd(), 1), -1);
  const auto waited = steady_clock::now() - start;
  // The lower bound shows that the full second was waited; the upper one leaves two seconds of
  // slack for a busy machine.
  EXPECT_GE(waited, milliseconds(1000));
  EXPECT_LT(waited, milliseconds(3000));
}

// The end of the stream counts as readable: the wait returns 0 long before its five seconds are
// over, and the receive then gives 0 bytes.
TEST(WaitReadable, PeerCloseMakesTheConnectionReadable) {
  Connection connection;
  ASSERT_TRUE(connection.server.valid());
  connection.server.Close();
  const auto start = steady_clock::now();
  EXPECT_EQ(SocketHelper::WaitReadable(connection.client.fd(), 5), 0);
  EXPECT_LT(steady_clock::now() - start, milliseconds(2000));
  char byte;
  EXPECT_EQ(ReceiveOnce(connection.client.fd(), &byte, 1), 0);
}

// These calls pass milliseconds where the others pass whole seconds. The result equals that of a
// time-out, so the return value alone does not tell them apart.
TEST(WaitReadable, FailsOnAnInvalidDescriptor) {
  EXPECT_EQ(SocketHelper::WaitReadable(-1, milliseconds(10)), -1);
  EXPECT_EQ(SocketHelper::WaitWritable(-1, milliseconds(10)), -1);
}

TEST(OpenUdpSocket, BindsASystemChosenPort) {
  auto bound = SocketHelper::OpenUdpSocket();
  ASSERT_TRUE(bound.ok()) << bound.text();
  // Refers into bound, which must therefore outlive it.
  const Socket& socket = bound.value().socket;
  const std::uint16_t port = bound.value().port;
  ASSERT_TRUE(socket.valid());
  EXPECT_NE(port, 0);
  EXPECT_EQ(port, test::LocalPort(socket.fd()));

  // A datagram sent to that port over loopback arrives.
  Socket sender(::socket(AF_INET, SOCK_DGRAM, 0));
  const sockaddr_in target = Ipv4SocketAddress(kLoopback, port);
  ASSERT_EQ(
      ::sendto(sender.fd(), "u", 1, 0, reinterpret_cast<const sockaddr*>(&target), sizeof(target)),
      1);
  // Waiting first keeps a lost datagram from blocking the receive; the test then fails after two
  // seconds.
  ASSERT_EQ(SocketHelper::WaitReadable(socket.fd(), 2), 0);
  char byte = 0;
  EXPECT_EQ(ReceiveOnce(socket.fd(), &byte, 1), 1);
  EXPECT_EQ(byte, 'u');
}

}  // namespace
}  // namespace halyard
