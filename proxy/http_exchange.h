#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "http/http_message.h"
#include "platform/socket.h"
#include "proxy/proxy_stats.h"
#include "proxy/tunnel_relay.h"
#include "proxy/upstream_channel.h"

namespace halyard {

// One request of the HTTP port and its response, framed with http/'s body framing so that the
// next request of the connection may go elsewhere.
struct HttpExchange {
  const Socket& client;
  const RelaySetting& setting;
  // What the browser sent that is not handled yet; the request's head is at its start.
  std::vector<std::uint8_t>& buffer;
  std::size_t head_size;
  const HttpRequestHead& head;
  ByteTally& sent;
  ByteTally& received;
  // Up to this many bytes of the request are kept in `kept`, for a refused relay to send again.
  std::size_t keep_limit = 0;
  std::vector<std::uint8_t> kept;

  enum class End {
    kKeepAlive,  // the response ended and both sides keep the connection
    kClose,      // the response ended; the connection closes
    kBroken,     // cut off: the browser's connection is reset
    kRefused,    // the tunnel's refusal for the account's limit came, `kept` holds the request
  };

  // Sends `outgoing_head` and the request's body to `upstream`, and passes its response on.
  // `refusal_possible`: the first response may be the tunnel's refusal for the limit.
  End Run(const std::string& outgoing_head, UpstreamChannel& upstream, bool refusal_possible);
};

// The head a request goes to its origin with: origin-form target, the Host of the request's
// authority, the end-to-end fields, and Connection: close when the browser does not keep the
// connection.
std::string OriginRequestHead(const HttpRequestHead& head, const std::string& authority,
                              const std::string& path);

}  // namespace halyard
