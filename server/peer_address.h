#pragma once

#include <cstdint>

namespace halyard {

// The IPv4 address (network order) of the peer of connected socket `fd`; 0 when it has none.
std::uint32_t PeerIpv4(int fd);

}  // namespace halyard
