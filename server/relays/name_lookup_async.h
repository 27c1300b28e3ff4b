#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>

#include "http/destination_address.h"

namespace halyard {

// Looks `name` up with Asio's resolver (off the loop) until `timer` expires. The addresses
// found, with `port` (none found: empty); nullopt when the time ran out first.
asio::awaitable<std::optional<std::vector<SocketAddress>>> LookUpNameAsync(
    const std::string& name, std::uint16_t port, asio::steady_timer& timer);

}  // namespace halyard
