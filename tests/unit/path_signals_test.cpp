/*
 * Feeds made-up times to a detector that tells a resume from suspend by two clocks drifting apart,
 * and to a timer that turns a burst of messages into one action. Both keep state between calls, so
 * the order of readings and touches is part of what is tested. Time is passed in as an argument,
 * so no test has to sleep; one test reads the real clocks instead.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

#include "platform/clock_jump.h"
#include "platform/settle_timer.h"

namespace halyard {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Readings of both clocks, in seconds since boot: {boot time, monotonic}.
SuspendClocks At(double boot_s, double monotonic_s) {
  const auto nanos = [](double s) {
    return std::chrono::nanoseconds(static_cast<long long>(s * 1e9));
  };
  return SuspendClocks{nanos(boot_s), nanos(monotonic_s)};
}

TEST(ClockJump, OnlyAGrowingGapBetweenTheClocksIsAResume) {
  struct Case {
    const char* what;
    std::vector<SuspendClocks> readings;
    std::vector<bool> resumed;
  };
  // What counts is how much boot time minus monotonic has grown since the reading before. In the
  // suspend of a minute it goes from 10 s to 70 s, a resume, then stays at 70 s, which is none. At
  // the threshold it goes from 10 s to 13 s, and exactly 3 s is enough.
  const Case cases[] = {
      {"both clocks run on", {At(100, 90), At(102, 92), At(104, 94)}, {false, false, false}},
      // A machine that slept before the watch began has a gap already: no resume.
      {"gap at the start", {At(5000, 90)}, {false}},
      {"a suspend of a minute", {At(100, 90), At(162, 92), At(164, 94)}, {false, true, false}},
      {"just below the threshold", {At(100, 90), At(104.9, 92)}, {false, false}},
      {"exactly the threshold", {At(100, 90), At(105, 92)}, {false, true}},
      {"two suspends",
       {At(100, 90), At(200, 92), At(202, 94), At(400, 96)},
       {false, true, false, true}},
  };
  for (const Case& c : cases) {
    ClockJumpDetector detector(milliseconds{3000});
    for (std::size_t i = 0; i < c.readings.size(); ++i) {
      EXPECT_EQ(detector.Resumed(c.readings[i]), c.resumed[i]) << c.what << ", reading " << i;
    }
  }
}

TEST(ClockJump, TheRealClocksShowNoResumeWhileAwake) {
  ClockJumpDetector detector(milliseconds{3000});
  // The first reading has nothing to be compared with; the second one is the real check.
  EXPECT_FALSE(detector.Resumed(ReadSuspendClocks()));
  EXPECT_FALSE(detector.Resumed(ReadSuspendClocks()));
  const SuspendClocks now = ReadSuspendClocks();
  EXPECT_GT(now.monotonic.count(), 0);
  EXPECT_GE(now.boot_time, now.monotonic);
}

TEST(SettleTimer, ABurstIsDueOnceAfterItsQuietPeriod) {
  using Clock = SettleTimer::Clock;
  const Clock::time_point t0{};
  SettleTimer timer(milliseconds{1000}, milliseconds{5000});
  EXPECT_EQ(timer.Remaining(t0), std::nullopt);
  EXPECT_FALSE(timer.TakeDue(t0 + seconds{60}));

  // Messages at 0, 0.3 and 0.8 s: due at 1.8 s, not before.
  timer.Touch(t0);
  timer.Touch(t0 + milliseconds{300});
  timer.Touch(t0 + milliseconds{800});
  // The quiet period runs from the last touch: 800 ms + 1000 ms makes 1800 ms.
  EXPECT_EQ(timer.Remaining(t0 + milliseconds{800}), milliseconds{1000});
  EXPECT_FALSE(timer.TakeDue(t0 + milliseconds{1799}));
  EXPECT_EQ(timer.Remaining(t0 + milliseconds{1799}), milliseconds{1});
  EXPECT_TRUE(timer.TakeDue(t0 + milliseconds{1800}));
  // Once per burst.
  EXPECT_FALSE(timer.TakeDue(t0 + milliseconds{1900}));
  EXPECT_EQ(timer.Remaining(t0 + milliseconds{1900}), std::nullopt);

  // The next burst starts its own count.
  timer.Touch(t0 + seconds{10});
  // 10.5 s is far past the first burst's longest wait, so a false here shows that its start was
  // forgotten once it was taken.
  EXPECT_FALSE(timer.TakeDue(t0 + milliseconds{10'500}));
  EXPECT_TRUE(timer.TakeDue(t0 + milliseconds{11'000}));
}

TEST(SettleTimer, AFlappingLinkIsStillActedOnAtTheLongestWait) {
  using Clock = SettleTimer::Clock;
  const Clock::time_point t0{};
  SettleTimer timer(milliseconds{1000}, milliseconds{5000});
  // A message every half second for ever: due at 5 s after the first.
  bool due = false;
  milliseconds when{};
  // Touches 500 ms apart never leave 1000 ms of quiet, so only the longest wait can make the timer
  // due; the 8 s bound ends the loop if it does not.
  for (milliseconds t{0}; t <= milliseconds{8000} && !due; t += milliseconds{500}) {
    timer.Touch(t0 + t);
    due = timer.TakeDue(t0 + t);
    when = t;
  }
  EXPECT_TRUE(due);
  EXPECT_EQ(when, milliseconds{5000});
}

}  // namespace
}  // namespace halyard
