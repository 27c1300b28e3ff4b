/*
 * Prints a folder's recorded traffic as a table with fixed column widths, either by period or by
 * site. PrintUsage() reads one report that holds both spans, picks the vector that fits the
 * request and passes it to one of two printers. A report that cannot be read ends in an error line
 * and kExitRefused before any table output.
 */
#include "cli/usage_commands.h"

#include <cinttypes>
#include <cstdio>
#include <string>

#include "cli/console_lines.h"
#include "cli/exit_status.h"
#include "control/figures/speed_text.h"
#include "control/usage/usage_report.h"

namespace halyard {

namespace {

constexpr std::size_t kSitesShown = 20;

std::string Row(const std::string& key, std::uint64_t a, std::uint64_t b, std::uint64_t c,
                std::uint64_t d, std::uint64_t total) {
  char text[256];
  // The total appears twice: exact in bytes, then as BytesText gives it from a double, which may
  // round values above 2^53. The temporary string behind c_str() lives until the call ends.
  std::snprintf(text, sizeof text,
                "%-10s %14" PRIu64 " %14" PRIu64 " %14" PRIu64 " %14" PRIu64 " %14" PRIu64 "  %s",
                key.c_str(), a, b, c, d, total, BytesText(static_cast<double>(total)).c_str());
  return text;
}

void PrintPeriods(const std::vector<UsagePeriod>& periods, const char* key_heading) {
  char heading[256];
  std::snprintf(heading, sizeof heading, "%-10s %14s %14s %14s %14s %14s", key_heading, "tunnel up",
                "tunnel down", "direct up", "direct down", "total");
  PrintLine("", heading);
  UsagePeriod sum;
  for (const UsagePeriod& period : periods) {
    // Each column is summed on its own, so periods with 100 and 250 bytes of tunnel up put 350 in
    // that column of the total line.
    sum.tunnel_up += period.tunnel_up;
    sum.tunnel_down += period.tunnel_down;
    sum.direct_up += period.direct_up;
    sum.direct_down += period.direct_down;
    if (period.Total() == 0) continue;  // a day without use takes no line
    PrintLine("", Row(period.key, period.tunnel_up, period.tunnel_down, period.direct_up,
                      period.direct_down, period.Total()));
  }
  PrintLine("", Row("total", sum.tunnel_up, sum.tunnel_down, sum.direct_up, sum.direct_down,
                    sum.Total()));
}

void PrintSites(const std::vector<UsageSite>& sites) {
  char heading[256];
  std::snprintf(heading, sizeof heading, "%-40s %14s %14s %14s", "site", "up", "down", "total");
  PrintLine("", heading);
  // No total line follows the sites: the report is asked for a limited number of them, so their
  // sum need not be the whole span's usage.
  for (const UsageSite& site : sites) {
    char text[512];
    const std::uint64_t total = site.up + site.down;
    std::snprintf(text, sizeof text, "%-40s %14" PRIu64 " %14" PRIu64 " %14" PRIu64 "  %s",
                  site.site.c_str(), site.up, site.down, total,
                  BytesText(static_cast<double>(total)).c_str());
    PrintLine("", text);
  }
}

}  // namespace

int PrintUsage(const ClientFiles& files, UsageSpan span, bool sites) {
  const Result<UsageReport, UsageFileError> report =
      ReadUsageReport(files.folder, LocalToday(), kSitesShown);
  if (!report) {
    PrintErrorLine(kMessageLabel, "usage.sqlite3 cannot be read: " + report.text());
    return kExitRefused;
  }
  // The span plays no part in the reading above; it only selects the vector and the headings.
  const bool days = span == UsageSpan::kDays;
  PrintLine("", days ? "usage of the last 30 days, in bytes" : "usage of this year, in bytes");
  if (sites) {
    PrintSites(days ? report.value().days_sites : report.value().months_sites);
  } else {
    PrintPeriods(days ? report.value().days : report.value().months, days ? "day" : "month");
  }
  return kExitDone;
}

}  // namespace halyard
