#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "http/destination_address.h"
#include "server/accepted_connection.h"
#include "server/relays/relay_connection.h"
#include "server/sessions/relay_traffic.h"

namespace halyard {

// A SOCKS5 relay that holds a relay place of its account and carries a request to serve.
struct AdmittedSocksRelay {
  RelayAdmission admission;
  Destination destination;
  RelayTraffic& traffic() const { return admission.slot->traffic(); }
};

// Lets a SOCKS5 relay (`command`) in and checks its request for `socks_command`. Empty when
// there is nothing to serve: the session is gone, or the client was answered with a refusal
// (no relay left for the account, a request that is refused).
asio::awaitable<std::optional<AdmittedSocksRelay>> AdmitSocksRelay(
    const RelayContext& context, asio::ip::tcp::socket& client, std::uint8_t command,
    std::uint8_t socks_command, const CommandBlock& first, const std::vector<std::uint8_t>& request,
    AcceptedConnection& accepted);

}  // namespace halyard
