#pragma once

#include <sys/socket.h>

#include "server/relays/host_addresses.h"

namespace halyard {

// Whether a relay may reach `address` (the resolved address it is about to use, IPv4 or
// IPv6). Without `allow_private` the server's own host and every non-public range are
// refused, so that a deployed server is no way into the machine or the network it stands in:
// - every address of the host's own interfaces (`host`);
// - IPv4: unspecified, loopback, RFC 1918 private, shared (CGNAT), link-local, multicast and
//   the reserved block with the broadcast address;
// - IPv6: unspecified, loopback, unique-local, link-local, multicast, the local-use NAT64
//   prefix 64:ff9b:1::/48, and every form that carries an IPv4 address the IPv4 rules refuse:
//   IPv4-mapped ::ffff:0:0/96, IPv4-compatible ::/96, IPv4-translated ::ffff:0:0:0/96, NAT64
//   64:ff9b::/96, 6to4 2002::/16 and Teredo 2001::/32 (its client address).
// Other families are always refused.
bool DestinationAllowed(const sockaddr* address, bool allow_private, const HostAddressSet& host);

// The same against ProcessHostAddresses().
bool DestinationAllowed(const sockaddr* address, bool allow_private);

}  // namespace halyard
