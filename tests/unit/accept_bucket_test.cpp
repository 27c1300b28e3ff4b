#include "proxy/accept_bucket.h"

#include <gtest/gtest.h>

#include <chrono>

namespace halyard {
namespace {

using namespace std::chrono_literals;
using Clock = AcceptBucket::Clock;

// A clock the test moves by hand.
struct ManualClock {
  Clock::time_point now{};
  AcceptBucket::Now Get() {
    return [this] { return now; };
  }
};

int TakeAll(AcceptBucket& bucket) {
  int taken = 0;
  while (bucket.TryTake() == Clock::duration::zero() && taken < 10'000) ++taken;
  return taken;
}

TEST(AcceptBucket, ABurstUpToItsSizePassesAtOnceThenTheRateHolds) {
  ManualClock clock;
  AcceptBucket bucket(8, 30, clock.Get());
  EXPECT_EQ(TakeAll(bucket), 30);
  // Empty: the next token is 1/8 s away, and it is there after exactly that long.
  EXPECT_EQ(bucket.TryTake(), 125ms);
  clock.now += 100ms;
  EXPECT_NE(bucket.TryTake(), Clock::duration::zero());
  clock.now += 25ms;
  EXPECT_EQ(bucket.TryTake(), Clock::duration::zero());
  // Sustained: ten seconds give eighty accepts, however they are asked for.
  int taken = 0;
  for (int step = 0; step < 1000; ++step) {
    clock.now += 10ms;
    taken += TakeAll(bucket);
  }
  EXPECT_EQ(taken, 80);
}

TEST(AcceptBucket, AQuietTimeRefillsOnlyUpToTheBurst) {
  ManualClock clock;
  AcceptBucket bucket(100, 20, clock.Get());
  EXPECT_EQ(TakeAll(bucket), 20);
  clock.now += 1h;
  EXPECT_EQ(TakeAll(bucket), 20);
  clock.now += 55ms;  // five and a half tokens
  EXPECT_EQ(TakeAll(bucket), 5);
}

TEST(AcceptBucket, ANewBurstSizeBoundsWhatIsHeld) {
  ManualClock clock;
  AcceptBucket bucket(10, 40, clock.Get());
  bucket.SetBurst(10);  // a smaller limit: what the bucket holds is cut to it
  EXPECT_EQ(bucket.burst(), 10u);
  EXPECT_EQ(TakeAll(bucket), 10);
  bucket.SetBurst(50);
  clock.now += 10s;
  EXPECT_EQ(TakeAll(bucket), 50);
  bucket.SetBurst(0);  // never below one, or nothing would ever pass
  clock.now += 1s;
  EXPECT_EQ(TakeAll(bucket), 1);
}

TEST(AcceptBucket, TheBurstIsTheAccountLimitWithAFloorForSmallLimits) {
  EXPECT_EQ(AcceptBurstFor(0), AcceptBurstFor(1));
  EXPECT_GE(AcceptBurstFor(0), 16u);
  EXPECT_EQ(AcceptBurstFor(32), 32u);
  EXPECT_EQ(AcceptBurstFor(1024), 1024u);
}

}  // namespace
}  // namespace halyard
