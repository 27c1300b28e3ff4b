// The usage history: sites by the public suffix list, the deltas taken from the connection
// registry, the file's sums and the days it keeps, and a damaged file kept aside.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "control/usage/site_name.h"
#include "control/usage/usage_days.h"
#include "control/usage/usage_deltas.h"
#include "control/usage/usage_file.h"
#include "control/usage/usage_writer.h"
#include "support/event_recorder.h"
#include "support/eventually.h"
#include "support/temp_folder.h"

namespace halyard {
namespace {

using namespace std::chrono_literals;

// The table also covers normalising: "A.B.Example.CO.UK." loses its capitals and its final dot. A
// bare suffix, a single label, an IPv4 or IPv6 address and the empty string have no registrable
// domain and must come back unchanged.
TEST(SiteOf, NamesGiveTheirRegistrableDomainAndAddressesStay) {
  const struct {
    const char* host;
    const char* site;
  } cases[] = {
      {"www.example.com", "example.com"}, {"A.B.Example.CO.UK.", "example.co.uk"},
      {"example.com", "example.com"},     {"co.uk", "co.uk"},  // a suffix itself
      {"localhost", "localhost"},         {"192.0.2.7", "192.0.2.7"},
      {"2001:db8::1", "2001:db8::1"},     {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(SiteOf(c.host), c.site) << c.host;
}

// Builds a registry record by hand. `up` and `down` are the connection's running totals, not
// increments, so a later record with the same id must repeat what was already counted.
ConnectionRecord Record(std::uint64_t id, const char* host, ConnectionRoute route, std::uint64_t up,
                        std::uint64_t down, bool open = true) {
  ConnectionRecord record;
  record.id = id;
  record.details.host = host;
  record.details.route = route;
  record.up = up;
  record.down = down;
  // The end time is set only for a finished connection; an open record leaves it unset.
  if (!open) record.ended = std::chrono::system_clock::now();
  return record;
}

TEST(UsageDeltas, CountsWhatPassedSinceTheLastLookOncePerRouteAndSite) {
  UsageDeltas deltas;
  const auto tunnel = ConnectionRoute::kTunnel;
  // The first list holds open connections, the second those that ended, and the day is stamped on
  // each row. Nothing was seen before, so the full totals count: 10 + 1 = 11 up and 100 + 2 = 102
  // down for example.com.
  std::vector<UsageRow> rows = deltas.Take(
      {Record(1, "a.example.com", tunnel, 10, 100), Record(2, "b.example.com", tunnel, 1, 2),
       Record(3, "192.0.2.1", ConnectionRoute::kDirect, 5, 0),
       Record(4, "x.test", ConnectionRoute::kRejected, 0, 0)},
      {}, "2026-12-18");
  ASSERT_EQ(rows.size(), 2u);  // the two names of one site are one row; the refusal is none
  // Rows are checked by index, so direct has to come before tunnel although the tunnel records
  // were passed first.
  EXPECT_EQ(rows[0].route, "direct");
  EXPECT_EQ(rows[0].site, "192.0.2.1");
  EXPECT_EQ(rows[0].up, 5u);
  EXPECT_EQ(rows[1].route, "tunnel");
  EXPECT_EQ(rows[1].site, "example.com");
  EXPECT_EQ(rows[1].up, 11u);
  EXPECT_EQ(rows[1].down, 102u);
  EXPECT_EQ(rows[1].day, "2026-12-18");

  // 1 grew and then ended; 5 came and ended between two looks; 2 passed nothing new.
  rows = deltas.Take({Record(2, "b.example.com", tunnel, 1, 2)},
                     {Record(1, "a.example.com", tunnel, 15, 100, false),
                      Record(5, "c.example.com", tunnel, 0, 7, false)},
                     "2026-12-19");
  // Connection 1 adds 15 - 10 = 5 up and 100 - 100 = 0 down, connection 5 adds its whole 0 and 7,
  // and connection 2 adds nothing. All share one route and site, hence a single row.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].up, 5u);
  EXPECT_EQ(rows[0].down, 7u);
  // Connections that were counted earlier and are now in neither list must not produce rows again.
  EXPECT_TRUE(deltas.Take({}, {}, "2026-12-19").empty());
}

TEST(UsageFile, AddsUpPerDayRouteAndSiteAndKeepsOnlyTheLastDays) {
  test::TempFolder folder;
  Result<UsageFile, UsageFileError> opened = UsageFile::OpenForWriting(folder.path().string());
  ASSERT_TRUE(opened) << opened.text();
  UsageFile& file = opened.value();
  // The second argument is the oldest day to keep. With 2020-01-01 all four rows stay; the next
  // call moves the limit to 2026-01-01.
  ASSERT_TRUE(file.Add({{"2025-01-01", "tunnel", "old.com", 1, 1},
                        {"2026-11-30", "tunnel", "a.com", 10, 20},
                        {"2026-12-01", "direct", "a.com", 1, 2},
                        {"2026-12-01", "tunnel", "b.com", 100, 0}},
                       "2020-01-01"));
  ASSERT_TRUE(file.Add({{"2026-12-01", "tunnel", "b.com", 5, 5}}, "2026-01-01"));

  const auto days = file.Totals(UsageGrouping::kDay, "2000-01-01", "2099-12-31");
  ASSERT_TRUE(days);
  ASSERT_EQ(days.value().size(), 3u);  // 2025-01-01 went with the second batch
  EXPECT_EQ(days.value()[0].key, "2026-11-30");
  EXPECT_EQ(days.value()[1].key, "2026-12-01");
  EXPECT_EQ(days.value()[1].route, "direct");
  EXPECT_EQ(days.value()[2].route, "tunnel");
  // Two batches with the same day, route and site are summed, not replaced: 100 + 5 up and 0 + 5
  // down.
  EXPECT_EQ(days.value()[2].up, 105u);
  EXPECT_EQ(days.value()[2].down, 5u);

  const auto months = file.Totals(UsageGrouping::kMonth, "2026-01-01", "2026-12-31");
  ASSERT_TRUE(months);
  // Routes stay apart within a month: November has tunnel only, December has direct and tunnel,
  // which makes three rows.
  ASSERT_EQ(months.value().size(), 3u);
  EXPECT_EQ(months.value()[0].key, "2026-11");
  EXPECT_EQ(months.value()[2].key, "2026-12");
  EXPECT_EQ(months.value()[2].up, 105u);

  // Both ends of the range are included, since one day serves as first and last. The limit of 1
  // must leave the busiest site: b.com with 105 + 5 = 110 against a.com with 1 + 2 = 3.
  const auto sites = file.Totals(UsageGrouping::kSite, "2026-12-01", "2026-12-01", 1);
  ASSERT_TRUE(sites);
  ASSERT_EQ(sites.value().size(), 1u);
  EXPECT_EQ(sites.value()[0].key, "b.com");
  EXPECT_EQ(sites.value()[0].up + sites.value()[0].down, 110u);

  // Nothing created this folder, and opening for reading must report that instead of making a new
  // file.
  EXPECT_EQ(UsageFile::OpenForReading(folder.File("none")).error(), UsageFileError::kMissing);
}

TEST(UsageDays, CountBackAcrossMonthsAndYears) {
  using namespace std::chrono;
  // The day type is written in full because the variable `day` already hides it inside its own
  // initialiser.
  const UsageDay day{year{2026}, month{3}, std::chrono::day{1}};
  EXPECT_EQ(DayText(DaysBefore(day, 1)), "2026-02-28");
  // 365 days back is 2025-03-01; 28 more reach 2025-02-01 and the last 7 reach 2025-01-25.
  EXPECT_EQ(DayText(DaysBefore(day, 400)), "2025-01-25");
  EXPECT_EQ(MonthText(day), "2026-03");
}

// A usage.sqlite3 that is no database, or one with broken pages.
void Damage(const std::string& path, bool whole) {
  if (whole) {
    std::ofstream(path, std::ios::binary) << std::string(5000, 'x');
    return;
  }
  {
    Result<UsageFile, UsageFileError> opened =
        UsageFile::OpenForWriting(std::filesystem::path(path).parent_path().string());
    ASSERT_TRUE(opened);
    std::vector<UsageRow> rows;
    // Two thousand different sites cannot merge into one row, so the file grows well past the 4096
    // + 3000 bytes overwritten below.
    for (int i = 0; i < 2000; ++i)
      rows.push_back({"2026-12-01", "tunnel", std::to_string(i), 1, 1});
    ASSERT_TRUE(opened.value().Add(rows, "2020-01-01"));
  }  // closed: its log is folded in
  // Opening for both input and output keeps the existing content; output alone would empty the
  // file. The first 4096 bytes, with the SQLite header, stay intact, so the damage shows only once
  // later pages are read.
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(4096);  // the second page, from its header on
  file << std::string(3000, '\x7f');
}

TEST(UsageHistoryWriter, KeepsADamagedFileAsideAndStartsANewOne) {
  for (const bool whole : {true, false}) {
    SCOPED_TRACE(whole ? "not a database" : "broken pages");
    test::TempFolder folder;
    const std::string path = folder.File(kUsageFileName);
    Damage(path, whole);
    // Taken before the writer starts, so that the copy kept aside can be compared byte for byte.
    const std::string damaged = test::ReadWholeFile(path);
    // Occupies the first name for a damaged file. The writer has to pick the next one, ending in
    // .1, and leave this one untouched.
    std::ofstream(folder.File("usage.sqlite3.damaged")) << "an earlier one";

    test::EventRecorder events;
    ConnectionRegistry registry;
    {
      // Order matters in this scope: `connection` is declared after the writer and so is destroyed
      // first, which lets the writer's last batch see it ended. The registry lives outside because
      // the writer refers to it.
      UsageHistoryWriter writer(folder.path().string(), events.target(), 10ms, registry);
      ConnectionDetails details;
      details.host = "www.example.org";
      ConnectionRegistry::Registration connection = registry.Register(details, {});
      connection.traffic()->up.fetch_add(300);
      connection.traffic()->down.fetch_add(4000);
    }  // the last batch is written at the end
    events.Flush();
    const std::string kept = folder.File("usage.sqlite3.damaged.1");
    EXPECT_TRUE(events.HasLogLine(".*已损坏，已另存为 " + kept + "，.*"));
    EXPECT_EQ(test::ReadWholeFile(kept), damaged);
    EXPECT_EQ(test::ReadWholeFile(folder.File("usage.sqlite3.damaged")), "an earlier one");

    Result<UsageFile, UsageFileError> fresh = UsageFile::OpenForReading(folder.path().string());
    ASSERT_TRUE(fresh) << fresh.text();
    const auto sites = fresh.value().Totals(UsageGrouping::kSite, "2000-01-01", "2099-12-31");
    ASSERT_TRUE(sites);
    ASSERT_EQ(sites.value().size(), 1u);
    EXPECT_EQ(sites.value()[0].key, "example.org");
    EXPECT_EQ(sites.value()[0].up, 300u);
    EXPECT_EQ(sites.value()[0].down, 4000u);
  }
}

TEST(UsageHistoryWriter, WritesWhilePassingWithinItsPeriodAndAddsNothingTwice) {
  test::TempFolder folder;
  ConnectionRegistry registry;
  UsageHistoryWriter writer(folder.path().string(), nullptr, 20ms, registry);
  ConnectionDetails details;
  details.host = "192.0.2.9";
  details.route = ConnectionRoute::kDirect;
  ConnectionRegistry::Registration connection = registry.Register(details, {});
  // Opens the file anew on each call, so it sees what has really been written. A file that is
  // missing or still empty counts as 0, which lets the polling below start before the first batch.
  const auto total = [&]() -> std::uint64_t {
    Result<UsageFile, UsageFileError> file = UsageFile::OpenForReading(folder.path().string());
    if (!file) return 0;
    const auto sites = file.value().Totals(UsageGrouping::kSite, "2000-01-01", "2099-12-31");
    return sites && !sites.value().empty() ? sites.value()[0].up : 0;
  };
  connection.traffic()->up.fetch_add(1000);
  ASSERT_TRUE(test::Eventually([&] { return total() == 1000; }, 10s));
  // These bytes arrive just before the end and must still be counted. Adding only the difference
  // gives 1000 + 24 = 1024; adding the running total again would give 2024.
  connection.traffic()->up.fetch_add(24);
  connection.End();
  ASSERT_TRUE(test::Eventually([&] { return total() == 1024; }, 10s));
  std::this_thread::sleep_for(100ms);  // a few more periods: nothing is added again
  EXPECT_EQ(total(), 1024u);
}

}  // namespace
}  // namespace halyard
