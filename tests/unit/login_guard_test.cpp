/*
 * Replays login attempts against a LoginGuard on a clock the tests move by hand, so the delays,
 * the 60 s lock-out and the 120 s forgetting are checked without waiting. The guard reads the time
 * through the function from GuardClock::Source, and each test gives it the small limits of
 * SmallSettings. One test walks through a list of steps; the other two fill the table of addresses
 * and look at what the guard still remembers.
 */
#include "server/sessions/login_guard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halyard {
namespace {

using namespace std::chrono_literals;
using Clock = LoginGuard::Clock;

constexpr std::uint32_t kA = 0x0100000A;  // 10.0.0.1, network order
constexpr std::uint32_t kB = 0x0200000A;
constexpr std::uint32_t kC = 0x0300000A;

// With these values failures 1 and 2 cost nothing, 3 to 5 cost 100, 200 and 400 ms, and the sixth
// locks the address out, its delay held at 400 instead of doubling to 800.
LoginGuardSettings SmallSettings() {
  LoginGuardSettings settings;
  settings.free_failures = 2;
  settings.first_delay = 100ms;
  settings.max_delay = 400ms;
  settings.lockout_failures = 6;
  settings.lockout = 60s;
  settings.forget_after = 120s;
  settings.max_addresses = 3;
  return settings;
}

class GuardClock {
 public:
  // The returned function holds a pointer to this object, so the clock has to be declared before
  // the guard that uses it and must stay in place.
  LoginGuard::Now Source() {
    return [this] { return now_; };
  }
  void Advance(Clock::duration by) { now_ += by; }

 private:
  Clock::time_point now_ = Clock::time_point{} + 1000h;
};

enum class Action { kAdmit, kFail, kSucceed };

// The wait passes before the action; locked_out and delay are the verdict expected from it.
struct Step {
  Clock::duration wait;
  std::uint32_t address;
  Action action;
  bool locked_out;
  std::chrono::milliseconds delay;
  const char* why;
};

TEST(LoginGuardTest, SlowsThenLocksOutOneAddressAndForgives) {
  const std::vector<Step> steps = {
      {0s, kA, Action::kFail, false, 0ms, "first failure is free"},
      {0s, kA, Action::kFail, false, 0ms, "second failure is free"},
      {0s, kA, Action::kFail, false, 100ms, "third waits the first delay"},
      {0s, kA, Action::kFail, false, 200ms, "the delay doubles"},
      {0s, kA, Action::kFail, false, 400ms, "and doubles again"},
      {0s, kB, Action::kAdmit, false, 0ms, "another address is not slowed"},
      {0s, kB, Action::kFail, false, 0ms, "and its failures count apart"},
      {0s, kA, Action::kFail, true, 400ms, "the sixth failure locks the address out"},
      {1s, kA, Action::kAdmit, true, 400ms, "a login while locked out is refused"},
      {58s, kA, Action::kAdmit, true, 400ms, "still locked just before the lock-out ends"},
      {1s, kA, Action::kAdmit, false, 0ms, "the lock-out has run out"},
      {0s, kA, Action::kFail, false, 0ms, "after it the address starts over"},
      {0s, kA, Action::kFail, false, 0ms, "second failure again free"},
      {0s, kA, Action::kSucceed, false, 0ms, "a success"},
      {0s, kA, Action::kFail, false, 0ms, "starts the count over"},
      {0s, kC, Action::kFail, false, 0ms, "C: one"},
      {0s, kC, Action::kFail, false, 0ms, "C: two"},
      {119s, kC, Action::kFail, false, 100ms, "C: three, still remembered"},
      {120s, kC, Action::kFail, false, 0ms, "a quiet spell forgets the address"},
  };
  GuardClock clock;
  LoginGuard guard(SmallSettings(), clock.Source());
  for (const Step& step : steps) {
    clock.Advance(step.wait);
    LoginGuard::Verdict verdict;
    switch (step.action) {
      case Action::kAdmit:
        verdict = guard.Admit(step.address);
        break;
      case Action::kFail:
        verdict = guard.Failed(step.address);
        break;
      case Action::kSucceed:
        // Hands no verdict to the test, so the checks below see a default one.
        guard.Succeeded(step.address);
        break;
    }
    EXPECT_EQ(verdict.locked_out, step.locked_out) << step.why;
    EXPECT_EQ(verdict.delay, step.delay) << step.why;
  }
}

TEST(LoginGuardTest, RemembersABoundedNumberOfAddresses) {
  GuardClock clock;
  LoginGuard guard(SmallSettings(), clock.Source());
  // The 50 rounds span 50 s, less than the 120 s of forget_after, so it is the limit of 3 that
  // pushes addresses out.
  for (std::uint32_t address = 1; address <= 50; ++address) {
    // Two failures use up the free ones, so a third shows by its delay whether the address is
    // still remembered.
    guard.Failed(address);
    guard.Failed(address);
    clock.Advance(1s);
    EXPECT_LE(guard.RememberedAddresses(), 3u);
  }
  // The most recent address is one of those kept: its third failure is delayed.
  EXPECT_EQ(guard.Failed(50).delay, 100ms);
  // The oldest went first: address 1 starts over.
  EXPECT_EQ(guard.Failed(1).delay, 0ms);
}

TEST(LoginGuardTest, QuietAddressesLeaveTheTable) {
  GuardClock clock;
  LoginGuard guard(SmallSettings(), clock.Source());
  guard.Failed(kA);
  guard.Failed(kB);
  clock.Advance(121s);
  guard.Failed(kC);
  guard.Failed(kC + 1);  // the table is full now: the quiet addresses are dropped first
  // kA and kB were quiet for 121 s; dropping just one of them would leave 3.
  EXPECT_EQ(guard.RememberedAddresses(), 2u);
}

}  // namespace
}  // namespace halyard
