/*
 * Flattens overlapping networks into a sorted vector and searches it. The constructor sorts by
 * rule, lets FillGaps claim only uncovered addresses in a map keyed by first address, then copies
 * the segments out, joining neighbours. Find relies on the order and disjointness this gives.
 */
#include "route/address_ranges.h"

#include <algorithm>
#include <iterator>
#include <map>

namespace halyard::route {

namespace {

constexpr IpAddress kLastAddress{~std::uint64_t{0}, ~std::uint64_t{0}};

struct Segment {
  IpAddress last;
  std::uint32_t rule;
};

// Adds the parts of `range` no segment covers yet, for `rule`. Called in rule order, so what
// is covered already belongs to an earlier rule.
void FillGaps(std::map<IpAddress, Segment>& segments, const AddressRange& range,
              std::uint32_t rule) {
  IpAddress from = range.first;
  auto after = segments.upper_bound(from);
  // The segment starting at or before `from` may reach into the range: with 10-20 covered, 15-30
  // goes on from 21, and 15-18 adds nothing.
  if (after != segments.begin()) {
    const Segment& before = std::prev(after)->second;
    if (before.last >= from) {
      if (before.last >= range.last) return;
      from = NextAddress(before.last);
    }
  }
  while (true) {
    auto next = segments.lower_bound(from);
    if (next == segments.end() || next->first > range.last) {
      segments.emplace(from, Segment{range.last, rule});
      return;
    }
    // Each hole ends just before the next segment: with 10-20 and 30-40 taken, 5-35 adds 5-9 and
    // 21-29, then stops.
    if (next->first > from) segments.emplace(from, Segment{PreviousAddress(next->first), rule});
    if (next->second.last >= range.last) return;
    from = NextAddress(next->second.last);
  }
}

}  // namespace

AddressRanges::AddressRanges(std::vector<IndexedRange> networks) {
  std::stable_sort(networks.begin(), networks.end(),
                   [](const IndexedRange& a, const IndexedRange& b) { return a.rule < b.rule; });
  std::map<IpAddress, Segment> segments;
  for (const IndexedRange& network : networks) FillGaps(segments, network.range, network.rule);
  ranges_.reserve(segments.size());
  for (const auto& [first, segment] : segments) {
    // Neighbours of one rule become one range.
    if (!ranges_.empty() && ranges_.back().rule == segment.rule &&
        ranges_.back().range.last != kLastAddress &&
        NextAddress(ranges_.back().range.last) == first) {
      ranges_.back().range.last = segment.last;
      continue;
    }
    ranges_.push_back(IndexedRange{AddressRange{first, segment.last}, segment.rule});
  }
}

std::optional<std::uint32_t> AddressRanges::Find(IpAddress address) const {
  auto after = std::upper_bound(
      ranges_.begin(), ranges_.end(), address,
      [](const IpAddress& value, const IndexedRange& range) { return value < range.range.first; });
  if (after == ranges_.begin()) return std::nullopt;
  // The ranges are disjoint, so only the last one starting at or before the address can hold it.
  const IndexedRange& candidate = *std::prev(after);
  if (candidate.range.last < address) return std::nullopt;
  return candidate.rule;
}

}  // namespace halyard::route
