/*
 * Tests a datagram's size, family and address before its port, so a refused sender cannot fix the
 * port of an undeclared association.
 */
#include "proxy/udp_sender_rule.h"

#include <arpa/inet.h>

namespace halyard {

bool UdpSenderRule::Accept(const sockaddr_in& sender, socklen_t sender_size) {
  if (sender_size < static_cast<socklen_t>(sizeof(sockaddr_in)) || sender.sin_family != AF_INET ||
      sender.sin_addr.s_addr != application_ip_) {
    return false;
  }
  const std::uint16_t port = ntohs(sender.sin_port);
  if (port_ == 0) port_ = port;
  return port == port_;
}

}  // namespace halyard
