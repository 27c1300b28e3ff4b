/*
 * Feeds SpeedMeter growing byte totals under a clock moved by hand and checks the speeds it
 * derives, then checks how speeds and totals are put into text. A speed is the growth since the
 * previous sample divided by the time between them, so the first sample gives zero and serves as
 * the basis for the next. Samples must therefore be taken in order, with the clock advanced before
 * each one that is to count.
 */
#include "control/figures/speed_meter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "control/figures/speed_text.h"

namespace halyard {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// 64 bits wide, since products such as 5 * kGiB do not fit into 32.
constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = 1024 * kKiB;
constexpr std::uint64_t kGiB = 1024 * kMiB;

// A clock the test moves by hand.
struct ManualClock {
  steady_clock::time_point now{};
  // The returned function reads now through this pointer, so the ManualClock must stay in place
  // and outlive the meter; the tests declare it first.
  SpeedMeter::Clock Get() {
    return [this] { return now; };
  }
};

// One sample: the time since the previous one and the totals at that moment.
struct Step {
  milliseconds after;
  ProxyCounters totals;
};

// Sent comes before received in each pair, in the order HTTP, TCP, UDP. The UDP pair defaults to 0
// for cases that do not use it.
ProxyCounters Totals(std::uint64_t http_sent, std::uint64_t http_received, std::uint64_t tcp_sent,
                     std::uint64_t tcp_received, std::uint64_t udp_sent = 0,
                     std::uint64_t udp_received = 0) {
  ProxyCounters counters;
  counters.http_bytes_sent = http_sent;
  counters.http_bytes_received = http_received;
  counters.tcp_bytes_sent = tcp_sent;
  counters.tcp_bytes_received = tcp_received;
  counters.udp_bytes_sent = udp_sent;
  counters.udp_bytes_received = udp_received;
  return counters;
}

// The expected speeds are written as upload, then download, in bytes per second; an empty pair of
// braces stands for no traffic.
struct RateCase {
  const char* label;
  std::vector<Step> steps;  // the first one is the meter's first sample
  Speed http;
  Speed tcp;
  Speed udp;
  Speed total;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in RateCase's namespace;
// without it a failure would print the raw bytes of the struct.
void PrintTo(const RateCase& rate_case, std::ostream* out) { *out << rate_case.label; }

class SpeedMeterRates : public ::testing::TestWithParam<RateCase> {};

// The figures of the last step are compared; the earlier steps just build up the meter's state.
TEST_P(SpeedMeterRates, LastSampleReadsTheRateOfItsInterval) {
  ManualClock clock;
  SpeedMeter meter(clock.Get());
  SpeedFigures figures;
  for (const Step& step : GetParam().steps) {
    clock.now += step.after;
    figures = meter.Sample(step.totals);
  }
  EXPECT_DOUBLE_EQ(figures.http.upload, GetParam().http.upload);
  EXPECT_DOUBLE_EQ(figures.http.download, GetParam().http.download);
  EXPECT_DOUBLE_EQ(figures.tcp.upload, GetParam().tcp.upload);
  EXPECT_DOUBLE_EQ(figures.tcp.download, GetParam().tcp.download);
  EXPECT_DOUBLE_EQ(figures.udp.upload, GetParam().udp.upload);
  EXPECT_DOUBLE_EQ(figures.udp.download, GetParam().udp.download);
  EXPECT_DOUBLE_EQ(figures.total.upload, GetParam().total.upload);
  EXPECT_DOUBLE_EQ(figures.total.download, GetParam().total.download);
  const ProxyCounters& last = GetParam().steps.back().totals;
  // The totals are the latest counters added up, not growth, so they hold even for a first sample
  // or a counter that went down.
  EXPECT_EQ(figures.total_sent, last.http_bytes_sent + last.tcp_bytes_sent + last.udp_bytes_sent);
  EXPECT_EQ(figures.total_received,
            last.http_bytes_received + last.tcp_bytes_received + last.udp_bytes_received);
}

constexpr milliseconds kSecond{1000};
// 1073741824 B over 2 s, that is 536870912 B/s.
constexpr double kGibOverTwoSeconds = static_cast<double>(kGiB) / 2;  // 1 GiB over 2 s

// In "steady" the last second adds 30 - 20 = 10 KiB of upload. In "protocols_apart_and_summed" the
// sent totals are 1000, 3000 and 5000 B over 2 s, giving 500, 1500 and 2500, together 4500 B/s. In
// "lower_total_reads_zero" the upload falls from 8000 to 100 and reads 0, while the download still
// gives 9000 - 8000 = 1000 B/s.
INSTANTIATE_TEST_SUITE_P(
    Cases, SpeedMeterRates,
    ::testing::Values(
        RateCase{
            "first_sample_is_zero", {{kSecond, Totals(5000, 7000, 9000, 11000)}}, {}, {}, {}, {}},
        RateCase{"idle",
                 {{kSecond, Totals(5000, 7000, 0, 0)}, {kSecond, Totals(5000, 7000, 0, 0)}},
                 {},
                 {},
                 {},
                 {}},
        RateCase{"steady",
                 {{kSecond, Totals(0, 0, 0, 0)},
                  {kSecond, Totals(0, 0, 10 * kKiB, 100 * kKiB)},
                  {kSecond, Totals(0, 0, 20 * kKiB, 200 * kKiB)},
                  {kSecond, Totals(0, 0, 30 * kKiB, 300 * kKiB)}},
                 {},
                 {10.0 * kKiB, 100.0 * kKiB},
                 {},
                 {10.0 * kKiB, 100.0 * kKiB}},
        // Half a second with a whole MiB reads twice that per second.
        RateCase{"burst",
                 {{kSecond, Totals(0, 0, 0, 0)},
                  {kSecond, Totals(0, 0, 0, 0)},
                  {milliseconds(500), Totals(0, kMiB, 0, 0)}},
                 {0, 2.0 * kMiB},
                 {},
                 {},
                 {0, 2.0 * kMiB}},
        RateCase{"burst_then_idle",
                 {{kSecond, Totals(0, 0, 0, 0)},
                  {kSecond, Totals(0, kMiB, 0, 0)},
                  {kSecond, Totals(0, kMiB, 0, 0)}},
                 {},
                 {},
                 {},
                 {}},
        // Totals crossing 2^32 between samples: a 32-bit difference would wrap.
        RateCase{"past_4_gib",
                 {{kSecond, Totals(0, 0, 0, 4 * kGiB - 256)},
                  {2 * kSecond, Totals(0, 0, 0, 5 * kGiB - 256)}},
                 {},
                 {0, kGibOverTwoSeconds},
                 {},
                 {0, kGibOverTwoSeconds}},
        RateCase{"protocols_apart_and_summed",
                 {{kSecond, Totals(0, 0, 0, 0, 0, 0)},
                  {2 * kSecond, Totals(1000, 2000, 3000, 4000, 5000, 6000)}},
                 {500, 1000},
                 {1500, 2000},
                 {2500, 3000},
                 {4500, 6000}},
        // A counter that starts again from a lower value is no negative or huge speed.
        RateCase{"lower_total_reads_zero",
                 {{kSecond, Totals(0, 0, 8000, 8000)}, {kSecond, Totals(0, 0, 100, 9000)}},
                 {},
                 {0, 1000},
                 {},
                 {0, 1000}}),
    [](const auto& test_case) { return std::string(test_case.param.label); });

TEST(SpeedMeter, SampleWithoutTimePassingKeepsTheLastSpeeds) {
  ManualClock clock;
  SpeedMeter meter(clock.Get());
  meter.Sample(Totals(0, 0, 0, 0));
  clock.now += kSecond;
  meter.Sample(Totals(0, 0, 4096, 0));
  // No time has passed, so there is nothing to divide by: the speed of the previous interval, 4096
  // B in 1 s, is returned again.
  const SpeedFigures again = meter.Sample(Totals(0, 0, 8192, 0));  // same instant
  EXPECT_DOUBLE_EQ(again.tcp.upload, 4096);
  // The next interval is measured from the last sample that counted.
  clock.now += kSecond;
  // Measured from the 4096 of the second sample: (8192 - 4096) / 1 s = 4096. Had the sample
  // without elapsed time become the basis, this would read 0.
  EXPECT_DOUBLE_EQ(meter.Sample(Totals(0, 0, 8192, 0)).tcp.upload, 4096);
}

// Bytes are shown without decimals, KB with one, MB and GB with two, in steps of 1024. The unit
// follows the rounded value: 1023.4 stays at 1023 B/s, but 1023.6 would round to 1024 and so moves
// on to 1.0 KB/s.
TEST(SpeedText, UnitsAndRounding) {
  const struct {
    double rate;
    const char* text;
  } cases[] = {
      {0, "0 B/s"},
      {512, "512 B/s"},
      {1023.4, "1023 B/s"},
      {1023.6, "1.0 KB/s"},
      {12.34 * kKiB, "12.3 KB/s"},
      {1.25 * kMiB, "1.25 MB/s"},
      {kMiB - 1, "1.00 MB/s"},  // never "1024.0 KB/s"
      {2.0 * kGiB, "2.00 GB/s"},
  };
  for (const auto& c : cases) EXPECT_EQ(SpeedText(c.rate), c.text) << c.rate;
}

// Upload comes first in both lines: 1536 / 1024 = 1.5 KB/s. The totals are printed as plain bytes,
// so 5 GiB reads 5368709120 B, and the connection count is the sum 1 + 2 + 3 = 6.
TEST(SpeedText, TipAndFiguresLines) {
  SpeedFigures figures;
  figures.total = Speed{1536, 1.25 * kMiB};
  figures.total_sent = 5 * kGiB;
  figures.total_received = 42;
  ProxyCounters counters;
  counters.http_connections = 1;
  counters.tcp_connections = 2;
  counters.udp_associations = 3;
  EXPECT_EQ(SpeedTipLine(figures.total), "上传 1.5 KB/s  下载 1.25 MB/s");
  EXPECT_EQ(FiguresLine(figures, counters),
            "up 1.5 KB/s, down 1.25 MB/s; sent 5368709120 B, received 42 B; connections 6 "
            "(HTTP 1, TCP 2, UDP 3)");
}

}  // namespace
}  // namespace halyard
