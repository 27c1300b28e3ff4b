/*
 * Tells local peers by their dotted text, where a leading 127 is the whole first octet.
 */
#include "proxy/peer_check.h"

#include <string>

#include "platform/net.h"

namespace halyard {

bool IsLocalPeer(std::uint32_t peer_ipv4_net, std::string_view local_ip) {
  const std::string text = Ipv4ToText(peer_ipv4_net);
  return text == local_ip || text.starts_with("127");
}

}  // namespace halyard
