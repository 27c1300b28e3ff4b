#pragma once

#include "platform/socket.h"
#include "proxy/connection_context.h"
#include "proxy/service.h"
#include "proxy/tunnel_relay.h"

namespace halyard {

// One connection of the HTTP proxy port. Nothing of HTTP is read here: from the first byte
// on, the browser's data travels to the proxy server in packets of code 1 and the server's
// payloads come back, on a server connection of its own.
class TransDataHTTP final : public Service {
 public:
  // True when the proxy server could be reached.
  bool HandleConnection(ConnectionContext& context) override;

  // Relays until either side ends; -1 when setting the socket options failed, else 0.
  static int RelayHttp(const Socket& client, const Socket& relay, const RelaySetting& setting);
};

}  // namespace halyard
