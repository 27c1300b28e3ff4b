/*
 * Asks the socket for the address at its other end; a negative descriptor, a failed getpeername
 * and a peer that is not IPv4 come back as 0.
 */
#include "server/peer_address.h"

#include <netinet/in.h>
#include <sys/socket.h>

namespace halyard {

std::uint32_t PeerIpv4(int fd) {
  sockaddr_in peer{};
  socklen_t size = sizeof(peer);
  if (fd < 0 || ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0 ||
      peer.sin_family != AF_INET) {
    return 0;
  }
  return peer.sin_addr.s_addr;
}

}  // namespace halyard
