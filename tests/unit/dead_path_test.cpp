/*
 * Sets a dead-path limit on fresh, unconnected sockets and reads the kernel's options back, so the
 * derived timings are checked without any network traffic. Descriptors that can't take the TCP
 * options must be refused.
 */
#include "platform/dead_path.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>

#include "platform/socket.h"

namespace halyard {
namespace {

int IntOption(int fd, int level, int name) {
  // Starts at -1, which no case expects, so a failed read also shows as a wrong value.
  int value = -1;
  socklen_t size = sizeof value;
  EXPECT_EQ(::getsockopt(fd, level, name, &value, &size), 0);
  return value;
}

TEST(DeadPathLimit, KeepaliveProbesAndTheUserTimeoutFitTheLimit) {
  struct Case {
    std::chrono::milliseconds limit;
    int idle_s, interval_s, user_timeout_ms;
  };
  // At 30 s the first probe comes after 15 s idle, and three probes 5 s apart fill the rest: 15 +
  // 3 * 5 = 30. The probe options count whole seconds, so the small limits stop at 1.
  const Case cases[] = {
      {std::chrono::milliseconds{30'000}, 15, 5, 30'000},  // the control connection's
      {std::chrono::milliseconds{3'000}, 1, 1, 3'000},     // below a second per probe
      {std::chrono::milliseconds{0}, 1, 1, 1},             // never "no limit"
  };
  for (const Case& c : cases) {
    const Socket socket(::socket(AF_INET, SOCK_STREAM, 0));
    ASSERT_TRUE(socket.valid());
    ASSERT_TRUE(SetDeadPathLimit(socket.fd(), c.limit)) << c.limit.count();
    EXPECT_EQ(IntOption(socket.fd(), SOL_SOCKET, SO_KEEPALIVE), 1);
    EXPECT_EQ(IntOption(socket.fd(), IPPROTO_TCP, TCP_KEEPIDLE), c.idle_s) << c.limit.count();
    EXPECT_EQ(IntOption(socket.fd(), IPPROTO_TCP, TCP_KEEPINTVL), c.interval_s) << c.limit.count();
    EXPECT_EQ(IntOption(socket.fd(), IPPROTO_TCP, TCP_KEEPCNT), 3);
    EXPECT_EQ(IntOption(socket.fd(), IPPROTO_TCP, TCP_USER_TIMEOUT), c.user_timeout_ms)
        << c.limit.count();
  }
}

TEST(DeadPathLimit, ADescriptorThatIsNoTcpSocketIsRefused) {
  const Socket udp(::socket(AF_INET, SOCK_DGRAM, 0));
  EXPECT_FALSE(SetDeadPathLimit(udp.fd(), std::chrono::milliseconds{30'000}));
  EXPECT_FALSE(SetDeadPathLimit(-1, std::chrono::milliseconds{30'000}));
}

}  // namespace
}  // namespace halyard
