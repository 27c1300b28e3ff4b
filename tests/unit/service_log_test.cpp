/*
 * Checks the text ServiceLog writes to a stream, and how it thins out repeated limit hits. Time
 * comes from a lambda the test controls, so no case has to wait.
 */
#include "server/service_log.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/net.h"

namespace halyard {
namespace {

using namespace std::chrono_literals;

const std::uint32_t kSource = *TextToIpv4("203.0.113.7");

std::vector<std::string> Lines(const std::ostringstream& out) {
  std::vector<std::string> lines;
  std::istringstream in(out.str());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(ServiceLogTest, OneLinePerEventWithAccountSourceAndReason) {
  std::ostringstream out;
  ServiceLog log(out);
  log.Login("demo", kSource);
  // The newline must come out as \x0a, so one event stays one line. Values with spaces or quotes
  // are quoted, while plain and Chinese ones stay bare.
  log.Refusal("de\nmo \"x\"", kSource, "wrong password");
  log.Logout("账户", kSource, "logout");
  EXPECT_EQ(Lines(out),
            (std::vector<std::string>{
                "login account=demo source=203.0.113.7",
                R"(refused account="de\x0amo \"x\"" source=203.0.113.7 reason="wrong password")",
                "logout account=账户 source=203.0.113.7 reason=logout",
            }));
}

TEST(ServiceLogTest, LimitHitsAreLoggedAtABoundedRatePerLimit) {
  std::ostringstream out;
  auto now = std::chrono::steady_clock::time_point{} + 1h;
  // The clock captures now by reference, so changing now later moves the log's time.
  ServiceLog log(out, [&] { return now; });
  for (int i = 0; i < 100; ++i) log.LimitHit("total", kSource);
  log.LimitHit("per address", kSource);  // another limit has its own allowance
  EXPECT_EQ(Lines(out).size(), std::size_t{ServiceLog::kLimitLinesPerInterval + 1});

  now += ServiceLog::kLimitInterval;
  log.LimitHit("total", kSource);
  const std::vector<std::string> lines = Lines(out);
  // Of the 100 "total" hits 5 were written, so the first line of the next interval reports 95.
  EXPECT_EQ(lines.back(), "limit source=203.0.113.7 reason=total (95 more not logged)");
}

}  // namespace
}  // namespace halyard
