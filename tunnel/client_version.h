#pragma once

#include <array>
#include <cstdint>

namespace halyard {

// The client's version as the login request sends it, in this order. The service judges the
// client by these bytes, so they stay as they are when the project's version (what the windows
// show, platform/project_version.h) moves on.
inline constexpr std::array<std::uint8_t, 4> ClientVersion{0, 1, 0, 0};

}  // namespace halyard
