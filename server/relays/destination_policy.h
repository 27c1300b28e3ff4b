#pragma once

#include <sys/socket.h>

namespace halyard {

// Whether a relay may reach `address` (the resolved address it is about to use, IPv4 or
// IPv6). Without `allow_private` the server's own loopback and every non-public range are
// refused, so that a deployed server is no way into the network it stands in: unspecified,
// loopback, RFC 1918 private, shared (CGNAT), link-local, multicast and the reserved block
// with the broadcast address; for IPv6 also unique-local, link-local, multicast and the
// IPv4-mapped form of any refused IPv4 address. Other families are always refused.
bool DestinationAllowed(const sockaddr* address, bool allow_private);

}  // namespace halyard
