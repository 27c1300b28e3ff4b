#pragma once

#include <cstdint>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "server/accepted_connection.h"
#include "server/relays/relay_connection.h"

namespace halyard {

// Serves an HTTP relay (command 1) on the event loop, from its opening packet (`first`, with
// `payload`, the first bytes the browser sent) to its end. The packet must carry the
// session_id and session_cookie of a live session, else the connection is closed at once. A
// relay beyond the account's max_connections is answered with HTTP 503, marked with the field
// kRelayLimitHeader, and closed. The relay
// holds its place in the account's max_connections while it runs and ends with its session.
asio::awaitable<void> ServeHttpRelayAsync(const RelayContext& context, asio::ip::tcp::socket client,
                                          CommandBlock first, std::vector<std::uint8_t> payload,
                                          AcceptedConnection accepted);

}  // namespace halyard
