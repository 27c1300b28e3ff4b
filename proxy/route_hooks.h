#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "route/verdict.h"

namespace halyard {

// What the local services ask of the routing engine. Both hooks may be empty: with no decision
// every connection goes through the tunnel (the global mode, where the HTTP port reads only the
// first request head), and without a script the HTTP port's PAC script sends everything to the
// port itself.
struct RouteHooks {
  // The route of one destination; called on connection threads, so it must be thread-safe.
  std::function<route::Verdict(std::string_view host, std::uint16_t port)> decide;
  // The text of the PAC script the HTTP port serves; `proxy_address` ("ip:port") is the port
  // as the browser reached it, where the script sends what does not go direct.
  std::function<std::string(std::string_view proxy_address)> pac_script;

  bool RulesDecide() const { return static_cast<bool>(decide); }
};

}  // namespace halyard
