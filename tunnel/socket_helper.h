#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstdint>

#include "platform/socket.h"
#include "platform/wake_flag.h"

namespace halyard {

// Blocking IPv4 socket operations shared by every channel. Holds no state.
class SocketHelper {
 public:
  static constexpr int kConnectNoSocket = -4;
  static constexpr int kConnectFailed = -2;
  static constexpr std::uint16_t kUdpNoSocket = 0xFFFC;    // -4
  static constexpr std::uint16_t kUdpBindFailed = 0xFFF6;  // -10, also for an unreadable port

  // Connects a new TCP socket to `ipv4_net` (network order):`port_host`, with the operating
  // system's connect time-out. 0: connected and stored in `socket_out`; kConnectNoSocket;
  // kConnectFailed (the socket is closed). `socket_out` is only written on success, and is
  // left in blocking mode. A raised `interrupt` ends the connect at once as failed (with
  // ECANCELED), whether it was raised before or while the connect runs.
  static int ConnectTcp(Socket& socket_out, std::uint32_t ipv4_net, std::uint16_t port_host,
                        const WakeFlag* interrupt = nullptr);

  // A UDP socket bound to `ipv4_net` (any address by default) and a port the system picks;
  // returns that port (host order). kUdpNoSocket; kUdpBindFailed when binding failed (nothing
  // stored) or the port could not be read back (the socket is stored).
  static std::uint16_t OpenUdpSocket(Socket& socket_out,
                                     std::uint32_t ipv4_net = INADDR_ANY);  // 0 in any order

  // 0 when `fd` becomes writable (readable: has data or a closed connection) in time, -1 when
  // the time runs out or the wait fails.
  static int WaitWritable(int fd, int seconds);
  static int WaitReadable(int fd, int seconds);
  static int WaitWritable(int fd, std::chrono::milliseconds timeout);
  static int WaitReadable(int fd, std::chrono::milliseconds timeout);
};

}  // namespace halyard
