#pragma once

#include <cstdint>
#include <string_view>

namespace halyard {

// Whether a peer counts as a program on this machine: its dotted address equals the bind
// address `local_ip` exactly, or begins with "127". Used for accepted connections and for
// the senders of SOCKS5 UDP datagrams.
bool IsLocalPeer(std::uint32_t peer_ipv4_net, std::string_view local_ip);

}  // namespace halyard
