#pragma once

#include <string>

#include "route/ip_address.h"
#include "route/verdict.h"

namespace halyard::route {

enum class RuleKind { kDomain, kDomainSuffix, kDomainKeyword, kIpCidr, kIpCidr6, kGeoIp, kMatch };

// One line of a rules file.
struct Rule {
  RuleKind kind = RuleKind::kMatch;
  // The canonical name, suffix or keyword; the upper-case country code; empty otherwise.
  std::string value;
  AddressRange network;  // IP-CIDR and IP-CIDR6
  Route route = Route::kProxy;
  bool no_resolve = false;
  std::string text;  // the line as the file has it, without the blanks around it
  int line = 0;      // 1-based; 0 in the built-in set

  bool IsIpRule() const {
    return kind == RuleKind::kIpCidr || kind == RuleKind::kIpCidr6 || kind == RuleKind::kGeoIp;
  }
  // An IP rule that a name reaches makes the name be looked up (when local lookups are on).
  bool ResolvesNames() const { return IsIpRule() && !no_resolve; }
};

}  // namespace halyard::route
