#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstdint>

#include "platform/result.h"
#include "platform/socket.h"
#include "platform/wake_flag.h"

namespace halyard {

enum class SocketError {
  kNoSocket,       // the system gave no socket
  kConnectFailed,  // refused, unreachable, timed out or cancelled
  kBindFailed,
  kNoPort,  // the bound port could not be read back
};

// A UDP socket and the port (host order) the system bound it to.
struct BoundUdp {
  Socket socket;
  std::uint16_t port = 0;
};

// Blocking IPv4 socket operations shared by every channel. Holds no state.
class SocketHelper {
 public:
  // Connects a new TCP socket to `ipv4_net` (network order):`port_host`, with the operating
  // system's connect time-out; the socket is left in blocking mode. A raised `interrupt` ends
  // the connect at once as failed (with ECANCELED), whether it was raised before or while the
  // connect runs. On failure errno tells why.
  static Result<Socket, SocketError> ConnectTcp(std::uint32_t ipv4_net, std::uint16_t port_host,
                                                const WakeFlag* interrupt = nullptr);

  // A UDP socket bound to `ipv4_net` (any address by default) and a port the system picks.
  static Result<BoundUdp, SocketError> OpenUdpSocket(
      std::uint32_t ipv4_net = INADDR_ANY);  // 0 in any order

  // 0 when `fd` becomes writable (readable: has data or a closed connection) in time, -1 when
  // the time runs out or the wait fails.
  static int WaitWritable(int fd, int seconds);
  static int WaitReadable(int fd, int seconds);
  static int WaitWritable(int fd, std::chrono::milliseconds timeout);
  static int WaitReadable(int fd, std::chrono::milliseconds timeout);
};

}  // namespace halyard
