#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "route/rule.h"

namespace halyard::route {

// The DOMAIN, DOMAIN-SUFFIX and DOMAIN-KEYWORD rules of a rule list, arranged so that a name
// finds the first of them that matches without walking the list: exact names and suffixes in
// hash tables (a name is tried whole, then without each leading label in turn), keywords in
// rule order.
class DomainMatcher {
 public:
  DomainMatcher() = default;
  explicit DomainMatcher(const std::vector<Rule>& rules);

  // The smallest index of a domain rule matching `name` (canonical: see CanonicalName).
  std::optional<std::uint32_t> Find(std::string_view name) const;

  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
      return std::hash<std::string_view>()(text);
    }
  };
  using IndexByName = std::unordered_map<std::string, std::uint32_t, Hash, std::equal_to<>>;

  // Each name and suffix with the first rule that names it; the keywords in rule order.
  const IndexByName& exact() const { return exact_; }
  const IndexByName& suffixes() const { return suffixes_; }
  const std::vector<std::pair<std::string, std::uint32_t>>& keywords() const { return keywords_; }

 private:
  static void Keep(IndexByName& table, const std::string& name, std::uint32_t index);
  static std::optional<std::uint32_t> Lookup(const IndexByName& table, std::string_view name);

  IndexByName exact_;
  IndexByName suffixes_;
  std::vector<std::pair<std::string, std::uint32_t>> keywords_;  // in rule order
};

}  // namespace halyard::route
