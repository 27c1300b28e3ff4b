#pragma once

#include "platform/socket.h"
#include "proxy/connection_context.h"
#include "proxy/request_head_watch.h"
#include "proxy/service.h"
#include "proxy/tunnel_relay.h"

namespace halyard {

// One connection of the HTTP proxy port. From the first byte on, the browser's data travels
// to the proxy server in packets of code 1 and the server's payloads come back, on a server
// connection of its own. Of HTTP only the end of the first request head is looked for: it
// must come within the HTTP head wait of the connect.
class TransDataHTTP final : public Service {
 public:
  // True when the proxy server could be reached.
  bool HandleConnection(ConnectionContext& context) override;

  // Relays until either side ends, or until `head` (if given) finds the first request head
  // overdue; -1 when setting the socket options failed, else 0.
  static int RelayHttp(const Socket& client, const Socket& relay, const RelaySetting& setting,
                       RequestHeadWatch* head = nullptr);
};

}  // namespace halyard
