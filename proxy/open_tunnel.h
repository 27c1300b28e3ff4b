#pragma once

#include <cstddef>
#include <cstdint>

#include "proxy/tunnel_relay.h"

namespace halyard {

// The most an opening answer of the proxy server may carry.
inline constexpr std::size_t kMaxOpeningAnswer = 1024;

// Opens a SOCKS5 CONNECT (code 2) or UDP ASSOCIATE (code 3) at the proxy server on
// `server_fd`: sends the client's request as it came in one packet and reads the answer.
// The reply code of the server's 10-byte SOCKS5 answer (0: success), or -1 when no such
// answer came.
int OpenTunnel(const std::uint8_t* request, std::size_t count, int server_fd, std::uint8_t command,
               const RelaySetting& setting);

}  // namespace halyard
