/*
 * Builds the usage report as of one day from four queries on a single read-only connection. The
 * day and month keys are generated from the calendar first, so the report has a period for each of
 * them even where the history has no rows. Totals by period are then folded onto those keys, while
 * site totals are copied in the order the query gives. A missing history yields zero periods and
 * no sites; another error, on opening or in a query, ends the read without a partial report.
 */
#include "control/usage/usage_report.h"

#include <cstdio>
#include <map>

namespace halyard {

namespace {

// Every key of `keys`, in order, with the totals of the rows that name it.
std::vector<UsagePeriod> Periods(const std::vector<std::string>& keys,
                                 const std::vector<UsageTotal>& rows) {
  std::map<std::string, UsagePeriod> by_key;
  for (const UsageTotal& row : rows) {
    // A period has up to one row per route, and these meet in one entry. A route other than
    // "direct" counts as tunnel.
    UsagePeriod& period = by_key[row.key];
    const bool direct = row.route == "direct";
    (direct ? period.direct_up : period.tunnel_up) += row.up;
    (direct ? period.direct_down : period.tunnel_down) += row.down;
  }
  std::vector<UsagePeriod> periods;
  for (const std::string& key : keys) {
    // Indexing the map creates a zero period for a key without rows, which is how gaps are filled.
    UsagePeriod period = by_key[key];
    period.key = key;
    periods.push_back(period);
  }
  return periods;
}

std::vector<UsageSite> Sites(const std::vector<UsageTotal>& rows) {
  std::vector<UsageSite> sites;
  for (const UsageTotal& row : rows) sites.push_back(UsageSite{row.key, row.up, row.down});
  return sites;
}

}  // namespace

Result<UsageReport, UsageFileError> ReadUsageReport(const std::string& folder, UsageDay today,
                                                    std::size_t site_limit) {
  std::vector<std::string> days;
  // Counts back from 29 to 0, so today is included: for 2025-03-10 the keys run from 2025-02-09 to
  // 2025-03-10.
  for (int back = UsageReport::kDays - 1; back >= 0; --back) {
    days.push_back(DayText(DaysBefore(today, back)));
  }
  std::vector<std::string> months;
  const std::string year = DayText(today).substr(0, 4);
  for (unsigned month = 1; month <= static_cast<unsigned>(today.month()); ++month) {
    char text[16];
    std::snprintf(text, sizeof text, "%s-%02u", year.c_str(), month);
    months.push_back(text);
  }
  const std::string year_start = year + "-01-01";
  const std::string last = DayText(today);

  UsageReport report;
  Result<UsageFile, UsageFileError> file = UsageFile::OpenForReading(folder);
  if (!file) {
    if (file.error() != UsageFileError::kMissing)
      return Failure<UsageFileError>{file.error(), file.text()};
    report.days = Periods(days, {});
    report.months = Periods(months, {});
    return report;
  }
  // The order matters, as the answers are picked by index below. In early January the 30 days
  // start in the previous year, so neither range need contain the other.
  const struct {
    UsageGrouping grouping;
    const std::string& first;
    std::size_t limit;
  } queries[] = {{UsageGrouping::kDay, days.front(), 0},
                 {UsageGrouping::kMonth, year_start, 0},
                 {UsageGrouping::kSite, days.front(), site_limit},
                 {UsageGrouping::kSite, year_start, site_limit}};
  std::vector<std::vector<UsageTotal>> answers;
  for (const auto& query : queries) {
    Result<std::vector<UsageTotal>, UsageFileError> totals =
        file.value().Totals(query.grouping, query.first, last, query.limit);
    if (!totals) return Failure<UsageFileError>{totals.error(), totals.text()};
    answers.push_back(std::move(totals.value()));
  }
  report.days = Periods(days, answers[0]);
  report.months = Periods(months, answers[1]);
  report.days_sites = Sites(answers[2]);
  report.months_sites = Sites(answers[3]);
  return report;
}

}  // namespace halyard
