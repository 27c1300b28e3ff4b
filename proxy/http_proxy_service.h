#pragma once

#include <cstdint>
#include <vector>

#include "platform/socket.h"
#include "proxy/connection_context.h"
#include "proxy/connection_registry.h"
#include "proxy/service.h"
#include "proxy/socket_set.h"
#include "proxy/tunnel_relay.h"

namespace halyard {

// One connection of the HTTP proxy port. The browser's first request head is read here: it
// must be complete within the HTTP head wait of the connect, and only then does the
// connection take its place in the account's count and open its relay. A request for the
// port's PAC script is answered here. Without rules, from then on the browser's data (the
// head first) travels to the proxy server in packets of code 1 and the server's payloads come
// back, on a server connection of its own. With rules, each request is decided by itself: a
// DIRECT one goes to its origin from this machine, a PROXY one through the tunnel, a REJECT
// one gets 403; a CONNECT hands the rest of the connection to where it goes.
class HttpProxyService final : public Service {
 public:
  // True when the proxy server could be reached.
  bool HandleConnection(ConnectionContext& context) override;

  // Relays the rest of the connection through the tunnel, `sent` first, taking a place in
  // the account's count; false when the proxy server could not be reached. Listed in the
  // connection registry as `details` once it has its place.
  static bool RelayThroughTunnel(ConnectionContext& context, ServedSocket& client,
                                 std::vector<std::uint8_t>& sent, ConnectionDetails details);

  enum class RelayEnd { kEnded, kRefusedForLimit, kFailed };
  // Sends `sent` (what the browser sent so far) and relays until either side ends. A refusal
  // for the account's limit is not passed on; `sent` then holds all the browser sent.
  static RelayEnd RelayHttp(const Socket& client, const Socket& relay, const RelaySetting& setting,
                            std::vector<std::uint8_t>& sent);
};

}  // namespace halyard
