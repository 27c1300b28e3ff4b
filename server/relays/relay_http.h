#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "server/relays/relay_client.h"
#include "server/relays/relay_settings.h"
#include "server/relays/relay_watch.h"

namespace halyard {

// Serves an HTTP proxy relay (command 1): the client's packets carry a browser's bytes, and
// the server is the browser's HTTP proxy. `initial` is the opening packet's payload.
//
// Requests in absolute form ("GET http://host/path HTTP/1.1") go to their host with the
// target in origin form, Host set from the target and the hop-by-hop fields left out; their
// bodies (Content-Length or chunked) pass on unchanged. Responses are read with their
// framing (Content-Length, chunked, or up to the close; none for HEAD, 1xx, 204 and 304) and
// streamed back as they arrive, so the next request on a keep-alive connection is only read
// once the response is complete. A connection to a host stays open for the next request to
// the same host and port; a request for another host gets a new one. CONNECT host:port
// answers "HTTP/1.1 200 Connection established" and becomes a blind tunnel.
//
// Errors answer with a short response and close: 400 an unreadable request, 403 a destination
// the policy refuses, 408 a request head not complete within its time (`on_slow_head` is
// called then), 502 one that cannot be reached or answers garbage, 504 one that does not
// answer in time.
//
// It runs on the event loop: `client` reads and sends on `socket` without waiting, and the
// relay waits for either connection (or a time) without holding the thread.
asio::awaitable<RelayClose> RunHttpProxy(asio::ip::tcp::socket& socket, RelayClient& client,
                                         RelayWatch& watch, const RelaySettings& settings,
                                         RelayTraffic& traffic, const std::uint8_t* initial,
                                         std::size_t size,
                                         const std::function<void()>& on_slow_head);

}  // namespace halyard
