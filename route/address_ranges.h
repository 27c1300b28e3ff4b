#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "route/ip_address.h"

namespace halyard::route {

// A network and the index of the rule it belongs to.
struct IndexedRange {
  AddressRange range;
  std::uint32_t rule = 0;
};

// Networks of many rules, flattened once into sorted, disjoint ranges that each carry the
// smallest rule index covering them, so that one binary search answers "which rule comes first
// among those whose networks hold this address", however the networks overlap.
class AddressRanges {
 public:
  AddressRanges() = default;
  explicit AddressRanges(std::vector<IndexedRange> networks);

  // The smallest rule index whose network holds `address`.
  std::optional<std::uint32_t> Find(IpAddress address) const;

  // The flattened ranges in address order, with their rule index.
  const std::vector<IndexedRange>& ranges() const { return ranges_; }

 private:
  std::vector<IndexedRange> ranges_;
};

}  // namespace halyard::route
