#pragma once

#include <array>
#include <cstdint>

namespace halyard {

// The client's version, sent in the login request in this order and shown as "%x.%x.%x.%x"
// followed by the build tag.
inline constexpr std::array<std::uint8_t, 4> ClientVersion{0, 1, 0, 0};
inline constexpr char BuildTag[] = "(0.0.4)";

}  // namespace halyard
