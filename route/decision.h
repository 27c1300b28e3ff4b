#pragma once

#include <string_view>

#include "route/lookup_cache.h"
#include "route/rule_set.h"
#include "route/verdict.h"

namespace halyard::route {

struct DecisionOptions {
  bool lan_direct = true;    // the user's own networks and names go direct before any rule
  bool local_lookup = true;  // an IP rule without no-resolve looks a name up
};

// The route of `host` (a name or a literal address) under `rules`:
// - LAN direct first (when on);
// - a literal address meets the IP rules; a name meets the domain rules as it came;
// - a name that reaches an IP rule without `no-resolve` before any other match is looked up
//   once through `lookups` (when local lookups are on and `lookups` is given), and its
//   addresses meet those IP rules; a failed lookup matches none of them;
// - the first rule in the list that matches decides; with none, the route is PROXY.
Verdict Decide(const RuleSet& rules, std::string_view host, const DecisionOptions& options,
               LookupCache* lookups);

}  // namespace halyard::route
