#pragma once

#include <cstdint>
#include <vector>

#include "platform/socket.h"
#include "proxy/connection_context.h"
#include "proxy/service.h"
#include "proxy/tunnel_relay.h"

namespace halyard {

// One connection of the HTTP proxy port. The browser's first request head is read here: it
// must be complete within the HTTP head wait of the connect, and only then does the
// connection take its place in the account's count and open its relay. From then on the
// browser's data (the head first) travels to the proxy server in packets of code 1 and the
// server's payloads come back, on a server connection of its own.
class HttpProxyService final : public Service {
 public:
  // True when the proxy server could be reached.
  bool HandleConnection(ConnectionContext& context) override;

  enum class RelayEnd { kEnded, kRefusedForLimit, kFailed };
  // Sends `sent` (what the browser sent so far) and relays until either side ends. A refusal
  // for the account's limit is not passed on; `sent` then holds all the browser sent.
  static RelayEnd RelayHttp(const Socket& client, const Socket& relay, const RelaySetting& setting,
                            std::vector<std::uint8_t>& sent);
};

}  // namespace halyard
