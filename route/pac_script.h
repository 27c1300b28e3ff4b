#pragma once

#include <string>

#include "route/decision.h"
#include "route/rule_set.h"

namespace halyard::route {

// A PAC script (FindProxyForURL) made from `rules`: it answers "DIRECT" exactly where the
// decision would choose DIRECT without a lookup, and "PROXY <proxy>" everywhere else, so that
// the HTTP port decides whatever needs a lookup or is rejected. The domain rules are carried
// as tables, the IP rules as the sorted IPv4 ranges of the rules with one binary search over
// them (an IPv6 literal goes to the proxy unless it is the LAN's). With no rules (null) every
// answer is the proxy.
std::string MakePacScript(const RuleSet* rules, const DecisionOptions& options,
                          const std::string& proxy);

}  // namespace halyard::route
