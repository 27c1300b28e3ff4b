/*
 * Turns a parsed rule list into the structures that matching runs on. The constructor packs each
 * rule's text, line and route by list position, then tags every IP network with that same
 * position, so an index from any matcher leads back to its rule. CountriesOf tells which countries
 * the constructor will look up.
 */
#include "route/rule_set.h"

#include <algorithm>

#include "route/rules_parser.h"

namespace halyard::route {

RuleSet::RuleSet(std::vector<Rule> rules, std::string file, const CountryNetworks& countries)
    : file_(std::move(file)), domains_(rules) {
  std::size_t text_bytes = 0;
  for (const Rule& rule : rules) text_bytes += rule.text.size();
  texts_.reserve(text_bytes);
  kept_.reserve(rules.size());
  for (const Rule& rule : rules) {
    // The offset is taken before the text is appended: for the built-in rules, 0 and then 15, the
    // length of "GEOIP,CN,DIRECT".
    kept_.push_back(KeptRule{static_cast<std::uint32_t>(texts_.size()),
                             static_cast<std::uint32_t>(rule.text.size()), rule.line, rule.route});
    texts_ += rule.text;
  }
  std::vector<IndexedRange> all;
  std::vector<IndexedRange> resolving;
  for (std::uint32_t index = 0; index < rules.size(); ++index) {
    const Rule& rule = rules[index];
    if (rule.kind == RuleKind::kMatch) first_match_ = std::min(first_match_, index);
    if (!rule.IsIpRule()) continue;
    // Counted before the country lookup, so a GEOIP rule without networks still sets it.
    if (rule.ResolvesNames()) first_resolving_ = std::min(first_resolving_, index);
    auto add = [&](const AddressRange& network) {
      all.push_back(IndexedRange{network, index});
      if (rule.ResolvesNames()) resolving.push_back(IndexedRange{network, index});
    };
    if (rule.kind != RuleKind::kGeoIp) {
      add(rule.network);
      continue;
    }
    const auto country = countries.find(rule.value);
    if (country == countries.end()) continue;
    for (const AddressRange& network : country->second) add(network);
  }
  addresses_ = AddressRanges(std::move(all));
  resolving_addresses_ = AddressRanges(std::move(resolving));
}

std::vector<Rule> RuleSet::BuiltInRules() {
  // This fixed text parses, so value() holds a list.
  std::vector<Rule> rules = ParseRules("GEOIP,CN,DIRECT\nMATCH,PROXY\n").value();
  for (Rule& rule : rules) rule.line = 0;
  return rules;
}

std::set<std::string> RuleSet::CountriesOf(const std::vector<Rule>& rules) {
  std::set<std::string> codes;
  for (const Rule& rule : rules) {
    if (rule.kind == RuleKind::kGeoIp) codes.insert(rule.value);
  }
  return codes;
}

}  // namespace halyard::route
