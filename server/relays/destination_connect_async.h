#pragma once

#include <chrono>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "server/relays/destination_connect.h"

namespace halyard {

struct AsyncConnectedDestination {
  asio::ip::tcp::socket socket;  // TCP_NODELAY on; closed on failure
  DestinationError error = DestinationError::kNone;
};

// Connects a relay to its destination on the event loop: resolves a name with Asio's resolver,
// checks every address against the policy (AllowedDestinations) and connects to the first
// allowed one that answers, resolving and every attempt within `timeout`.
asio::awaitable<AsyncConnectedDestination> ConnectDestinationAsync(
    const Destination& destination, bool allow_private, std::chrono::milliseconds timeout);

}  // namespace halyard
