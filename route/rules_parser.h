#pragma once

#include <string_view>
#include <vector>

#include "platform/result.h"
#include "route/rule.h"

namespace halyard::route {

enum class RulesError { kBadLine };

// Reads a rules file's text: one rule a line (`DOMAIN,name,ROUTE`, `DOMAIN-SUFFIX,suffix,ROUTE`,
// `DOMAIN-KEYWORD,word,ROUTE`, `IP-CIDR,a.b.c.d/n,ROUTE[,no-resolve]`,
// `IP-CIDR6,addr/n,ROUTE[,no-resolve]`, `GEOIP,CC,ROUTE[,no-resolve]`, `MATCH,ROUTE`; ROUTE
// `DIRECT`, `PROXY` or `REJECT`), blank lines and `#` comments passed over. The first bad line
// refuses the whole text; the failure's text names its line number and what is wrong.
Result<std::vector<Rule>, RulesError> ParseRules(std::string_view text);

}  // namespace halyard::route
