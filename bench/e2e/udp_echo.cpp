/*
 * Returns each received UDP datagram to the address it came from, on one thread with one buffer,
 * so a datagram is sent back before the next is read.
 */
#include "bench/e2e/udp_echo.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "platform/net.h"

namespace halyard {

int RunUdpEcho(std::uint16_t port) {
  Socket udp(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  const sockaddr_in address = Ipv4SocketAddress(*TextToIpv4("127.0.0.1"), port);
  if (!udp || ::bind(udp.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    std::fprintf(stderr, "udp-echo: cannot bind port %u (error %d)\n", port, errno);
    return 1;
  }
  // Larger than any UDP payload over IPv4, so no datagram is cut short.
  std::vector<char> room(65536);
  for (;;) {
    sockaddr_in sender{};
    // Set anew on each pass because recvfrom overwrites it with the size of the address it stored.
    socklen_t sender_size = sizeof sender;
    const ssize_t received = ::recvfrom(udp.fd(), room.data(), room.size(), 0,
                                        reinterpret_cast<sockaddr*>(&sender), &sender_size);
    if (received < 0) continue;
    ::sendto(udp.fd(), room.data(), static_cast<std::size_t>(received), 0,
             reinterpret_cast<const sockaddr*>(&sender), sender_size);
  }
}

}  // namespace halyard
