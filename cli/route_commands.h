#pragma once

#include <optional>
#include <string>

#include "control/client_startup.h"

namespace halyard {

// The routing settings of halyard.ini; unset fields stay as they are.
struct RouteChange {
  std::optional<bool> rules_mode;  // 规则分流 (true) or 全局代理
  std::optional<bool> lan_direct;
  std::optional<bool> local_lookup;
};

// Applies the change to halyard.ini alone (no account is needed for it); with nothing
// to change, prints the routing settings and the state of the rules file and country data.
// The result is the exit status.
int ChangeRouting(const ClientFiles& files, const RouteChange& change);

// Prints the route `destination` (HOST or HOST:PORT, an IPv6 address in brackets when it has
// a port) would take under the folder's settings and rules, and the rule that decided it,
// without connecting anywhere. A name may be looked up, as the client would.
int TestRoute(const ClientFiles& files, const std::string& destination);

}  // namespace halyard
