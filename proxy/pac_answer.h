#pragma once

#include <string>

#include "http/http_message.h"
#include "platform/socket.h"
#include "proxy/route_hooks.h"

namespace halyard {

// Whether `head` asks the HTTP port itself for its PAC script: GET or HEAD of /proxy.pac, in
// origin form or in absolute form to the address and port `client` reached.
bool IsPacRequest(const HttpRequestHead& head, const Socket& client);

// The whole answer to such a request: the script from the routing hooks or, without them, one
// that sends everything to the port; keep-alive as the request asks.
std::string PacAnswer(const HttpRequestHead& head, const Socket& client, const RouteHooks* hooks);

}  // namespace halyard
