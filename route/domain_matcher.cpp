/*
 * Finds the smallest index among the domain rules that match a name. The constructor sorts the
 * rules by kind into two tables and a keyword list that stays in rule order, and Find takes the
 * best result of the three.
 */
#include "route/domain_matcher.h"

#include <algorithm>

namespace halyard::route {

void DomainMatcher::Keep(IndexByName& table, const std::string& name, std::uint32_t index) {
  table.try_emplace(name, index);  // an earlier rule of the same name keeps its place
}

std::optional<std::uint32_t> DomainMatcher::Lookup(const IndexByName& table,
                                                   std::string_view name) {
  const auto found = table.find(name);
  if (found == table.end()) return std::nullopt;
  return found->second;
}

DomainMatcher::DomainMatcher(const std::vector<Rule>& rules) {
  for (std::uint32_t index = 0; index < rules.size(); ++index) {
    const Rule& rule = rules[index];
    if (rule.kind == RuleKind::kDomain) Keep(exact_, rule.value, index);
    if (rule.kind == RuleKind::kDomainSuffix) Keep(suffixes_, rule.value, index);
    if (rule.kind == RuleKind::kDomainKeyword) keywords_.emplace_back(rule.value, index);
  }
}

std::optional<std::uint32_t> DomainMatcher::Find(std::string_view name) const {
  std::optional<std::uint32_t> best = Lookup(exact_, name);
  auto take = [&best](std::optional<std::uint32_t> index) {
    if (index && (!best || *index < *best)) best = index;
  };
  if (!suffixes_.empty()) {
    // Tries the name, then each parent at a label border: a.b.com, b.com, com. A suffix rule b.com
    // thus matches a.b.com but not xb.com.
    for (std::string_view rest = name; !rest.empty();) {
      take(Lookup(suffixes_, rest));
      const std::size_t dot = rest.find('.');
      if (dot == std::string_view::npos) break;
      rest.remove_prefix(dot + 1);
    }
  }
  for (const auto& [keyword, index] : keywords_) {
    // Indexes only grow along the list, so past `best` no later keyword can win, and the first hit
    // is the smallest.
    if (best && index > *best) break;
    if (name.find(keyword) != std::string_view::npos) {
      take(index);
      break;
    }
  }
  return best;
}

}  // namespace halyard::route
