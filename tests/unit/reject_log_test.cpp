// The run-log lines of refused destinations: a burst passes, then one a second; what was left
// out is counted in the next line.
#include "proxy/reject_log.h"

#include <gtest/gtest.h>

#include "support/event_recorder.h"

namespace halyard {
namespace {

TEST(RejectLog, ABurstPassesThenTheRateHoldsAndTheLeftOutAreCounted) {
  test::EventRecorder recorder;
  RejectLog log;
  route::Verdict verdict;
  verdict.route = route::Route::kReject;
  verdict.rule = "DOMAIN-SUFFIX,ads.example,REJECT";
  verdict.file = "rules.txt";
  verdict.line = 7;
  // Times are passed in, so the test sets the pace itself and never waits.
  const RejectLog::Clock::time_point start{};
  int written = 0;
  // Every call has the same time, so nothing is regained on the way: the burst is written and the
  // last 5 are left out.
  for (int i = 0; i < RejectLog::kBurst + 5; ++i) {
    written += log.Write(recorder.target(), "TCP", "ads.example", 443, verdict, start) ? 1 : 0;
  }
  EXPECT_EQ(written, RejectLog::kBurst);
  // Half an interval is not enough for another line, so this becomes the sixth left out.
  EXPECT_FALSE(log.Write(recorder.target(), "TCP", "ads.example", 443, verdict,
                         start + RejectLog::kInterval / 2));
  // One and a half intervals after the start a line is due again. It is a UDP one, yet it reports
  // the 6 TCP lines left out, so both share one limit.
  ASSERT_TRUE(log.Write(recorder.target(), "UDP", "ads.example", 53, verdict,
                        start + RejectLog::kInterval + RejectLog::kInterval / 2));
  // The comma makes sure that the recorder is flushed before its lines are read.
  const std::vector<std::string> lines = (recorder.Flush(), recorder.LogLines());
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(RejectLog::kBurst + 1));
  EXPECT_EQ(lines.front(),
            "规则拒绝TCP连接: ads.example:443 (DOMAIN-SUFFIX,ads.example,REJECT, rules.txt:7)");
  EXPECT_EQ(lines.back(),
            "规则拒绝UDP连接: ads.example:53 (DOMAIN-SUFFIX,ads.example,REJECT, rules.txt:7), "
            "此前另有6条未记");
}

}  // namespace
}  // namespace halyard
