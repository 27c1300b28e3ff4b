/*
 * Derives keepalive and unacknowledged-data settings of a TCP socket from one silence limit.
 */
#include "platform/dead_path.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>

namespace halyard {

namespace {

constexpr int kProbes = 3;

bool SetIntOption(int fd, int level, int name, int value) {
  return ::setsockopt(fd, level, name, &value, sizeof value) == 0;
}

}  // namespace

bool SetDeadPathLimit(int fd, std::chrono::milliseconds limit) {
  using std::chrono::duration_cast;
  using std::chrono::seconds;
  // Keepalive times are whole seconds and zero is refused, so the quotients are cut down and
  // raised to at least 1: a limit of 15000 ms gives idle 7 and, from 15000 / 6 = 2500 ms, interval
  // 2.
  const int idle = std::max<int>(1, static_cast<int>(duration_cast<seconds>(limit / 2).count()));
  const int interval =
      std::max<int>(1, static_cast<int>(duration_cast<seconds>(limit / (2 * kProbes)).count()));
  // This one is in milliseconds; 0 would select the system default.
  const int user_timeout =
      static_cast<int>(std::max<std::chrono::milliseconds::rep>(1, limit.count()));
  // The chain stops at the first refusal, and options set before it stay set.
  return SetIntOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1) &&
         SetIntOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, idle) &&
         SetIntOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, interval) &&
         SetIntOption(fd, IPPROTO_TCP, TCP_KEEPCNT, kProbes) &&
         SetIntOption(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, user_timeout);
}

}  // namespace halyard
