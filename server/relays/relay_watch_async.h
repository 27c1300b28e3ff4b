#pragma once

#include <optional>

#include <asio/awaitable.hpp>

#include "server/relays/relay_watch.h"

namespace halyard {

// Keeps `watch` on the event loop: returns the reason to end the relay once there is one
// (idle, session ended), or nothing when the wait was cancelled (the relay ended otherwise).
asio::awaitable<std::optional<RelayEnd>> WatchRelay(RelayWatch& watch);

}  // namespace halyard
