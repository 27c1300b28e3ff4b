#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "control/usage/usage_days.h"
#include "control/usage/usage_file.h"
#include "platform/result.h"

namespace halyard {

// The bytes of one day or month, by route.
struct UsagePeriod {
  std::string key;  // "YYYY-MM-DD" or "YYYY-MM"
  std::uint64_t tunnel_up = 0;
  std::uint64_t tunnel_down = 0;
  std::uint64_t direct_up = 0;
  std::uint64_t direct_down = 0;

  std::uint64_t Total() const { return tunnel_up + tunnel_down + direct_up + direct_down; }
};

struct UsageSite {
  std::string site;
  std::uint64_t up = 0;
  std::uint64_t down = 0;
};

// What the usage page and `halyard-cli usage` show.
struct UsageReport {
  static constexpr int kDays = 30;

  std::vector<UsagePeriod> days;        // the last 30 days up to today, oldest first, each one
  std::vector<UsagePeriod> months;      // January to this month, each one
  std::vector<UsageSite> days_sites;    // the largest sites of the 30 days
  std::vector<UsageSite> months_sites;  // the largest sites of this year
};

// Reads the report from the usage history of `folder` as of `today`; no history yet gives
// periods of zeros.
Result<UsageReport, UsageFileError> ReadUsageReport(const std::string& folder, UsageDay today,
                                                    std::size_t site_limit);

}  // namespace halyard
