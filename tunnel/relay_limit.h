#pragma once

#include <cstdint>
#include <string_view>

namespace halyard {

// How the reference service refuses a relay beyond the account's max_connections, so that
// the client can tell that refusal from every other one and wait for a place instead.
// SOCKS relays (codes 2 and 3): this reply code, outside the codes SOCKS5 assigns.
inline constexpr std::uint8_t kSocksReplyRelayLimit = 0xF1;
// The HTTP relay (code 1): an HTTP 503 answer carrying this header field.
inline constexpr std::string_view kRelayLimitHeader = "X-Relay-Limit";

}  // namespace halyard
