/*
 * Turns the running totals of connections into what was added since the previous call, summed into
 * one row per route and site. Ended connections are counted first and their remembered totals
 * dropped; open ones are counted next and their totals kept for the following call.
 */
#include "control/usage/usage_deltas.h"

#include <map>
#include <tuple>

#include "control/usage/site_name.h"

namespace halyard {

UsageDeltas::Seen& UsageDeltas::Count(const ConnectionRecord& record, const std::string& day,
                                      std::vector<UsageRow>& rows) {
  auto [found, fresh] = seen_.try_emplace(record.id);
  Seen& seen = found->second;
  if (fresh) seen.site = SiteOf(record.details.host);
  // The directions are compared separately, so a count at or below the remembered one gives 0
  // instead of wrapping: up 100 then 150 adds 50, while an unchanged down adds 0.
  if (record.up > seen.up || record.down > seen.down) {
    const std::uint64_t up = record.up > seen.up ? record.up - seen.up : 0;
    const std::uint64_t down = record.down > seen.down ? record.down - seen.down : 0;
    rows.push_back(UsageRow{day, RouteName(record.details.route), seen.site, up, down});
    seen.up += up;
    seen.down += down;
  }
  return seen;
}

std::vector<UsageRow> UsageDeltas::Take(const std::vector<ConnectionRecord>& open,
                                        const std::vector<ConnectionRecord>& ended,
                                        const std::string& day) {
  std::vector<UsageRow> single;
  for (const ConnectionRecord& record : ended) {
    if (record.details.route == ConnectionRoute::kRejected) continue;
    Count(record, day, single);
    seen_.erase(record.id);
  }
  for (const ConnectionRecord& record : open) {
    if (!record.open() || record.details.route == ConnectionRoute::kRejected) continue;
    Count(record, day, single);
  }
  // One row per route and site.
  std::map<std::tuple<std::string, std::string>, UsageRow> merged;
  for (UsageRow& row : single) {
    // An existing key leaves the stored row alone, so its sums are raised below.
    auto [at, fresh] = merged.try_emplace({row.route, row.site}, row);
    if (!fresh) {
      at->second.up += row.up;
      at->second.down += row.down;
    }
  }
  std::vector<UsageRow> rows;
  rows.reserve(merged.size());
  for (auto& [key, row] : merged) rows.push_back(std::move(row));
  return rows;
}

}  // namespace halyard
