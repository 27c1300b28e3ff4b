/*
 * Checks the texts shown for the proxy's connections: a row per protocol with its port and traffic
 * totals, the speeds of each row, and the session counts. Rebuild decides from the two ports which
 * rows exist and sets their figures to zero; Refresh and RefreshSpeeds then fill those rows from
 * counters and speeds passed in. The tests mostly hand in plain values, and two of them start from
 * the shared ProxyStats and take a snapshot with ReadProxyCounters.
 */
#include "control/figures/connection_figures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/figures/speed_meter.h"
#include "proxy/proxy_stats.h"

namespace halyard {
namespace {

// The label becomes part of the test name, so it must be unique and made of letters, digits and
// underscores.
struct PortCase {
  const char* label;
  std::int32_t http_port;
  std::int32_t socks_port;
  std::vector<ConnectionRow> rows;
};

class ConnectionRowsTable : public ::testing::TestWithParam<PortCase> {};

TEST_P(ConnectionRowsTable, RowsFollowThePortsThatAreOn) {
  ConnectionFigures figures;
  figures.Rebuild(GetParam().http_port, GetParam().socks_port);
  EXPECT_EQ(figures.rows(), GetParam().rows);
}

// The last two texts are KiB sent and KiB received. The leading number belongs to the protocol,
// not to the position: with HTTP off, the remaining rows still start at "2". The SOCKS5 port
// yields two rows, TCP and UDP.
const ConnectionRow kHttpRow{"1", "HTTP", "8080", "0.00", "0.00"};
const ConnectionRow kTcpRow{"2", "socks5 TCP", "1080", "0.00", "0.00"};
const ConnectionRow kUdpRow{"3", "socks5 UDP", "1080", "0.00", "0.00"};

INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectionRowsTable,
    ::testing::Values(PortCase{"both", 8080, 1080, {kHttpRow, kTcpRow, kUdpRow}},
                      PortCase{"socks_off", 8080, 0, {kHttpRow}},
                      PortCase{"http_off", 0, 1080, {kTcpRow, kUdpRow}},
                      PortCase{"both_off", 0, 0, {}}, PortCase{"negative_is_off", -1, -5, {}}),
    [](const auto& test_case) { return std::string(test_case.param.label); });

TEST(ConnectionFigures, KibTextIsTwoDecimalsOfTheQuotient) {
  constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
  // The text is bytes / 1024 rounded to two decimals: 5 / 1024 is 0.0049 and shows "0.00", while
  // 1023 / 1024 is 0.999 and shows "1.00". In the last case the 10 extra bytes add 0.0098, shown
  // as .01; near 2^30 a float moves in steps of 128 and would lose it.
  const struct {
    std::uint64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0.00"},
      {1536, "1.50"},
      {5, "0.00"},
      {1023, "1.00"},
      {1024u * 1024u, "1024.00"},
      {0xFFFFFFFFu, "4194304.00"},  // 4194303.999... rounded to two decimals
      // Past 4 GiB: no wrap, and the hundredths that single precision would lose.
      {5 * kGiB + 512, "5242880.50"},
      {std::uint64_t{1} << 40, "1073741824.00"},
      {(std::uint64_t{1} << 40) + 10, "1073741824.01"},
  };
  for (const auto& c : cases) EXPECT_EQ(KibText(c.bytes), c.text) << c.bytes;
}

TEST(ConnectionFigures, TotalsPastFourGibibytesReadRight) {
  ProxyStats stats;
  stats.tcp_bytes_received = (std::uint64_t{1} << 32) - 100;  // seeded: nothing is moved
  {
    // The inner scope ends the tally before the counters are read; otherwise the added bytes might
    // not be in the total yet.
    ByteTally tally(stats.tcp_bytes_received, 5);
    tally.Add(1024 * 1024);  // published when the tally ends
  }
  ConnectionFigures figures;
  // With HTTP off, row 0 is the SOCKS5 TCP row. Its total is 4194304 + 1024 KiB less 100 bytes,
  // which is 4195327.902 and shows as "4195327.90".
  figures.Rebuild(0, 1080);
  figures.Refresh(ReadProxyCounters(stats), 10);
  EXPECT_EQ(stats.tcp_bytes_received.load(), (std::uint64_t{1} << 32) - 100 + 1024 * 1024);
  EXPECT_EQ(figures.rows()[0].received_kib, "4195327.90");
}

TEST(ConnectionFigures, RefreshPutsEachProtocolsTotalsIntoItsRow) {
  ConnectionFigures figures;
  figures.Rebuild(8080, 1080);
  // Each counter has a different value, so a total that lands in the wrong row or column is
  // noticed.
  ProxyCounters counters;
  counters.http_bytes_sent = 1536;
  counters.http_bytes_received = 2048;
  counters.tcp_bytes_sent = 512;
  counters.tcp_bytes_received = 10240;
  counters.udp_bytes_sent = 256;
  counters.udp_bytes_received = 3072;

  figures.Refresh(counters, 0);

  const std::vector<ConnectionRow> expected{{"1", "HTTP", "8080", "1.50", "2.00"},
                                            {"2", "socks5 TCP", "1080", "0.50", "10.00"},
                                            {"3", "socks5 UDP", "1080", "0.25", "3.00"}};
  EXPECT_EQ(figures.rows(), expected);

  // A new start rebuilds the rows at zero; the next refresh shows the totals again.
  figures.Rebuild(8080, 1080);
  // Rebuild clears the row texts but not the counters, which hold running totals. The next refresh
  // therefore brings back the full figures, not just the traffic since the rebuild.
  EXPECT_EQ(figures.rows()[0].sent_kib, "0.00");
  figures.Refresh(counters, 0);
  EXPECT_EQ(figures.rows(), expected);
}

TEST(ConnectionFigures, EachRowShowsItsProtocolsSpeeds) {
  SpeedFigures speeds;
  speeds.http = Speed{100, 200};
  speeds.tcp = Speed{1536, 2.5 * 1024 * 1024};
  speeds.udp = Speed{0, 512};
  // The speeds are the same in each case and only the ports vary, which shows that a speed is
  // matched to its row by protocol and not by index.
  const struct {
    std::int32_t http_port;
    std::int32_t socks_port;
    std::vector<RowSpeeds> shown;
  } cases[] = {
      {8080, 1080, {{"100 B/s", "200 B/s"}, {"1.5 KB/s", "2.50 MB/s"}, {"0 B/s", "512 B/s"}}},
      // Without the HTTP row the SOCKS5 rows still get their own protocols' speeds.
      {0, 1080, {{"1.5 KB/s", "2.50 MB/s"}, {"0 B/s", "512 B/s"}}},
      {8080, 0, {{"100 B/s", "200 B/s"}}},
  };
  for (const auto& c : cases) {
    ConnectionFigures figures;
    figures.Rebuild(c.http_port, c.socks_port);
    // Straight after a rebuild there is one speed entry for each row, already showing zero.
    EXPECT_EQ(figures.row_speeds(),
              std::vector<RowSpeeds>(figures.rows().size(), RowSpeeds{"0 B/s", "0 B/s"}));
    figures.RefreshSpeeds(speeds);
    EXPECT_EQ(figures.row_speeds(), c.shown) << c.http_port << ' ' << c.socks_port;
  }
}

TEST(ConnectionFigures, CountsAreWrittenOnlyWhileTheirSumIsWithinTheLimit) {
  ConnectionFigures figures;
  figures.Rebuild(8080, 1080);
  EXPECT_EQ(figures.counts(), ConnectionCounts{});  // nothing shown before the first refresh

  ProxyCounters counters;
  figures.Refresh(counters, 0);  // no session: all zero is within a limit of 0
  // The four texts are the sum, then HTTP, TCP and UDP.
  EXPECT_EQ(figures.counts(), (ConnectionCounts{"0", "0", "0", "0"}));

  counters.http_connections = 2;
  counters.tcp_connections = 3;
  counters.udp_associations = 1;
  figures.Refresh(counters, 0);
  EXPECT_EQ(figures.counts(), (ConnectionCounts{"0", "0", "0", "0"}));  // over the limit: kept

  figures.Refresh(counters, 6);  // exactly at the limit
  EXPECT_EQ(figures.counts(), (ConnectionCounts{"6", "2", "3", "1"}));

  // The sum is now 7, above the limit of 6, so the whole set of texts stays as it was, including
  // the TCP count of 3.
  counters.tcp_connections = 4;
  figures.Refresh(counters, 6);
  EXPECT_EQ(figures.counts(), (ConnectionCounts{"6", "2", "3", "1"}));
}

TEST(ConnectionFigures, CountsThatWouldWrapWhenSummedAreNotWithinTheLimit) {
  ConnectionFigures figures;
  ProxyCounters counters;
  counters.http_connections = 0xFFFFFFFFu;
  counters.tcp_connections = 1;  // a 32-bit sum would wrap to 0
  // The real sum is 2^32, far above 65535, so the counts stay empty. A wrapped sum of 0 would pass
  // the limit and put the huge HTTP count on display.
  figures.Refresh(counters, 65535);
  EXPECT_EQ(figures.counts(), ConnectionCounts{});
}

TEST(ConnectionFigures, ReadsTheSharedCounters) {
  ProxyStats stats;
  stats.udp_associations = 3;
  stats.tcp_bytes_received = 1536;
  stats.udp_bytes_sent = 7;
  // Copies the shared counters into a plain struct. Those not set above must read 0, as checked
  // for http_connections.
  const ProxyCounters counters = ReadProxyCounters(stats);
  EXPECT_EQ(counters.udp_associations, 3u);
  EXPECT_EQ(counters.tcp_bytes_received, 1536u);
  EXPECT_EQ(counters.udp_bytes_sent, 7u);
  EXPECT_EQ(counters.http_connections, 0u);
}

}  // namespace
}  // namespace halyard
