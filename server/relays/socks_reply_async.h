#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstdint>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "server/relays/relay_settings.h"
#include "server/sessions/relay_traffic.h"

namespace halyard {

// Sends a SOCKS5 reply (`code`, the bound address or none) to the client in one packet of
// `command`, counted into `traffic` when given; false when the client did not take it within
// `limit`.
asio::awaitable<bool> SendSocksReply(asio::ip::tcp::socket& client, std::uint8_t command,
                                     std::uint8_t code, const sockaddr* bound,
                                     RelayTraffic* traffic, std::chrono::milliseconds limit);

// Answers with a failure reply and ends the connection gracefully.
asio::awaitable<void> RefuseSocks(asio::ip::tcp::socket& client, std::uint8_t command,
                                  std::uint8_t code, RelayTraffic* traffic,
                                  const RelaySettings& settings);

}  // namespace halyard
