#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace halyard::route {

// Where one connection (or one UDP datagram, or one HTTP request) goes.
enum class Route { kProxy, kDirect, kReject };

// What decided a destination's route, for the relay and for `halyard-cli route test`.
struct Verdict {
  Route route = Route::kProxy;
  // The rule as the rules file has it ("GEOIP,CN,DIRECT"), or the name of what decided without one
  // ("LAN", "global").
  std::string rule;
  // The rules file and its line; empty and 0 for the built-in set and for what no rule decided.
  std::string file;
  int line = 0;
  // Addresses a local lookup found on the way to the decision (dotted or IPv6 text), so that a
  // direct connection uses them instead of looking the name up again; empty when none was made.
  std::vector<std::string> addresses;
};

// "PROXY", "DIRECT" or "REJECT", as the rules write them.
std::string_view RouteName(Route route);

}  // namespace halyard::route
