#pragma once

#include <string_view>

#include "route/ip_address.h"

namespace halyard::route {

// The user's own networks, which go direct before any rule when LAN direct is on: loopback,
// private (10/8, 172.16/12, 192.168/16), link-local, shared (100.64/10), multicast, the
// unspecified address, and IPv6 loopback, link-local, unique-local and multicast.
bool IsLanAddress(IpAddress address);

// `localhost`, names ending in `.local` or `.lan`, and single-label names; `name` is canonical.
bool IsLanName(std::string_view name);

}  // namespace halyard::route
