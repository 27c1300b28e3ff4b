#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "route/address_ranges.h"
#include "route/country_data.h"
#include "route/domain_matcher.h"
#include "route/rule.h"

namespace halyard::route {

// A rule list made ready for matching, in the list's order (first match wins): the domain
// rules in a DomainMatcher; the networks of all IP rules (IP-CIDR, IP-CIDR6 and the countries
// of GEOIP) in one AddressRanges for literal addresses, and those of the rules without
// `no-resolve` in another for the addresses a lookup finds.
class RuleSet {
 public:
  static constexpr std::uint32_t kNone = UINT32_MAX;

  RuleSet() = default;
  // `countries` holds the networks of the GEOIP rules' countries; a country it lacks matches
  // nothing.
  RuleSet(std::vector<Rule> rules, std::string file, const CountryNetworks& countries);

  // The set in force with no rules file: GEOIP,CN,DIRECT then MATCH,PROXY.
  static std::vector<Rule> BuiltInRules();

  // The countries the GEOIP rules of `rules` name.
  static std::set<std::string> CountriesOf(const std::vector<Rule>& rules);

  std::size_t size() const { return kept_.size(); }
  Route RouteOf(std::uint32_t index) const { return kept_[index].route; }
  // The rule as the rules file has it, and its line (0 in the built-in set).
  std::string_view TextOf(std::uint32_t index) const {
    return std::string_view(texts_).substr(kept_[index].text_offset, kept_[index].text_length);
  }
  int LineOf(std::uint32_t index) const { return kept_[index].line; }
  const std::string& file() const { return file_; }  // empty for the built-in set

  std::optional<std::uint32_t> FindDomain(const std::string& name) const {
    return domains_.Find(name);
  }
  std::optional<std::uint32_t> FindAddress(IpAddress address) const {
    return addresses_.Find(address);
  }
  std::optional<std::uint32_t> FindLookedUpAddress(IpAddress address) const {
    return resolving_addresses_.Find(address);
  }
  // The first MATCH rule and the first IP rule without `no-resolve`, or kNone.
  std::uint32_t first_match() const { return first_match_; }
  std::uint32_t first_resolving() const { return first_resolving_; }

  const AddressRanges& address_ranges() const { return addresses_; }
  const DomainMatcher& domains() const { return domains_; }

 private:
  // What a decision needs of a rule once the matchers hold its value: a list of 100,000 rules
  // keeps 16 bytes a rule and the texts in one string.
  struct KeptRule {
    std::uint32_t text_offset = 0;
    std::uint32_t text_length = 0;
    int line = 0;
    Route route = Route::kProxy;
  };

  std::vector<KeptRule> kept_;
  std::string texts_;
  std::string file_;
  DomainMatcher domains_;
  AddressRanges addresses_;
  AddressRanges resolving_addresses_;
  std::uint32_t first_match_ = kNone;
  std::uint32_t first_resolving_ = kNone;
};

}  // namespace halyard::route
