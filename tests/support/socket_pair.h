#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>

#include "platform/socket.h"

namespace halyard::test {

// Two connected local stream sockets; `buffer_bytes` > 0 shrinks the first end's send buffer
// and the second end's receive buffer, so that sends stop part-way.
struct SocketPair {
  Socket first, second;
  explicit SocketPair(int buffer_bytes = 0) {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    first.Reset(fds[0]);
    second.Reset(fds[1]);
    if (buffer_bytes > 0) {
      ::setsockopt(first.fd(), SOL_SOCKET, SO_SNDBUF, &buffer_bytes, sizeof buffer_bytes);
      ::setsockopt(second.fd(), SOL_SOCKET, SO_RCVBUF, &buffer_bytes, sizeof buffer_bytes);
    }
  }
};

}  // namespace halyard::test
