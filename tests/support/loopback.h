#pragma once

// Sockets on the loopback interface for tests, benchmarks and fuzz drivers: ports the system
// picks, the port a socket is bound to, and bounded waits on a descriptor.

#include <sys/socket.h>

#include <chrono>
#include <cstdint>

#include "platform/socket.h"

namespace halyard::test {

// 127.0.0.1 in network byte order.
std::uint32_t LoopbackAddress();

// The port (host order) `fd` is bound to, IPv4 or IPv6; 0 when it has none.
std::uint16_t LocalPort(int fd);

// A socket of `type` (SOCK_STREAM listening, or SOCK_DGRAM) bound to the loopback address of
// `family` (AF_INET or AF_INET6) at `port`, 0 for one the system picks; invalid on failure.
Socket BindLoopback(int type, int family = AF_INET, std::uint16_t port = 0);

// A TCP port on 127.0.0.1 where nothing listens: the system picked it for a socket that is
// closed again before this returns. 0 when no socket could be bound.
std::uint16_t FreeLoopbackPort();

// True when a TCP listener could take 127.0.0.1:`port` now.
bool LoopbackPortIsFree(std::uint16_t port);

// A TCP connection to 127.0.0.1:`port`; invalid when it is refused.
Socket ConnectLoopback(std::uint16_t port);

// Waits up to `limit` for `events` (poll flags) on `fd`; true when they came.
bool WaitReady(int fd, short events, std::chrono::milliseconds limit);

// A TCP port on 127.0.0.1 that answers no connection attempt, like a server behind a firewall
// that drops packets: a listener with a backlog of 0 whose one queue slot holds a connection
// nobody accepts. While the queue is full the kernel drops every further SYN, no root needed.
class SilentLoopbackPort {
 public:
  SilentLoopbackPort();
  bool ready() const { return listener_.valid() && queued_.valid(); }
  std::uint16_t port() const { return LocalPort(listener_.fd()); }

 private:
  Socket listener_;
  Socket queued_;
};

// A TCP port on 127.0.0.1 that refuses connections: a socket is bound there (so nobody else
// takes the port) but does not listen.
class RefusingLoopbackPort {
 public:
  RefusingLoopbackPort();
  bool ready() const { return bound_.valid(); }
  std::uint16_t port() const { return LocalPort(bound_.fd()); }

 private:
  Socket bound_;
};

}  // namespace halyard::test
