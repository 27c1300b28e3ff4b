#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

namespace halyard {

// Who may use a UDP association: the application that asked for it, from the IPv4 address of
// its TCP connection and from the port it declared, or, when it declared port 0, from the
// port of its first datagram. Any other local process is ignored, so it can neither inject
// datagrams into the association nor take its replies.
class UdpSenderRule {
 public:
  // `application_ip` in network order; `declared_port` in host order, 0 for none.
  UdpSenderRule(std::uint32_t application_ip, std::uint16_t declared_port)
      : application_ip_(application_ip), port_(declared_port) {}

  // Whether a datagram from `sender` belongs to the association; the first accepted datagram
  // fixes the port when none was declared.
  bool Accept(const sockaddr_in& sender, socklen_t sender_size);

 private:
  std::uint32_t application_ip_;
  std::uint16_t port_;  // host order; 0 until known
};

}  // namespace halyard
