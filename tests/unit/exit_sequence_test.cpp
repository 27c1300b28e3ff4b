#include "control/state/exit_sequence.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>

#include "control/state/service_control.h"
#include "control/state/service_ports.h"
#include "control/state/service_view.h"
#include "platform/event_loop.h"
#include "platform/service_event.h"
#include "settings/app_config.h"
#include "support/quiet_view.h"
#include "tunnel/timings.h"

namespace halyard {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kExitDelay = 100ms;
constexpr auto kLogoutTakes = 300ms;  // from the logout to its confirmation, when it comes
constexpr auto kLogoutWait = 1500ms;  // so the limit is kExitDelay + kLogoutWait

// The exit needs of service control only the exit delay and the session; the view shows
// nothing and the listeners are never started.
using SilentView = test::QuietView;

class UnusedListener final : public ListenerPort, public RunningListener {
 public:
  bool Start(ServiceKind, std::uint16_t, EventTarget*) override { return false; }
  void Stop() override {}
  bool IsStopped() const override { return true; }
  RunningListener& running_listener() override { return *this; }
};

// A session on the test's loop: a logout is confirmed (LoggedOut) kLogoutTakes later,
// or never when `confirms_logout` is false.
class LoopSession final : public SessionPort {
 public:
  explicit LoopSession(EventLoop& loop) : loop_(loop) {}

  bool IsIdle() const override { return idle; }
  void Configure(std::uint32_t, std::uint16_t, EventTarget*, const std::string&, const std::string&,
                 const std::string&) override {}
  bool Start() override { return true; }
  bool CancelLogin() override { return false; }
  void Logout() override {
    ++logouts;
    if (!confirms_logout) return;
    confirmation_ = loop_.StartTimer(kLogoutTakes, [this] {
      confirmation_.Stop();
      idle = true;
      loop_.PostEvent(event::LoggedOut{});
    });
  }
  void AddRunningListener(RunningListener&) override {}

  bool idle = true;
  bool confirms_logout = true;
  int logouts = 0;

 private:
  EventLoop& loop_;
  Timer confirmation_;
};

// How the session stands when the exit begins.
enum class AtExit {
  kIdle,           // not logged in
  kLoggedIn,       // logged in
  kLoginUnderway,  // idle, but a login comes through during the exit delay
  kStoppedIdle,    // the stop was asked for and nothing was running
};

// When the end came, measured from the beginning of the exit.
enum class EndsAt {
  kAfterTheDelay,   // once the exit delay is over
  kAfterTheLogout,  // once the logout is confirmed
  kAtTheLimit,      // when the limit timer runs out
};

struct ExitCase {
  const char* name;
  AtExit at_exit;
  ExitSequence::Trigger trigger;
  bool confirms_logout;
  int logouts;
  EndsAt ends_at;
};

void PrintTo(const ExitCase& c, std::ostream* out) { *out << c.name; }

class ExitSequenceTest : public ::testing::TestWithParam<ExitCase> {
 protected:
  void SetUp() override {
    Timings timings;
    timings.exit_delay = kExitDelay;
    SetTimings(timings);
    loop.SetEventHandler([this](const ServiceEvent& event) {
      if (std::holds_alternative<event::LoggedOut>(event)) logged_out_at = Clock::now();
      control.OnServiceEvent(event);
      exit.OnServiceEvent(event);
    });
  }
  void TearDown() override { SetTimings(Timings{}); }

  EventLoop loop;
  SilentView view;
  UnusedListener http;
  UnusedListener socks;
  LoopSession session{loop};
  AppConfig running;
  ServiceControl control{view, loop, ServiceParts{session, http, socks}, ClientFiles{}, running};
  int ends = 0;
  Clock::time_point ended_at;
  std::optional<Clock::time_point> logged_out_at;
  ExitSequence exit{loop, control, session,
                    [this] {
                      ++ends;
                      ended_at = Clock::now();
                    },
                    kLogoutWait};
};

TEST_P(ExitSequenceTest, EndsOnceAtTheRightMoment) {
  const ExitCase& c = GetParam();
  session.confirms_logout = c.confirms_logout;
  session.idle = c.at_exit != AtExit::kLoggedIn;
  if (c.at_exit == AtExit::kStoppedIdle) control.StopProxyService();
  Timer login_comes_through;
  if (c.at_exit == AtExit::kLoginUnderway) {
    login_comes_through = loop.StartTimer(kExitDelay / 2, [&] {
      login_comes_through.Stop();
      session.idle = false;
    });
  }

  const Clock::time_point began = Clock::now();
  exit.Begin(c.trigger);
  exit.Begin(c.trigger);  // a second request while leaving changes nothing
  EXPECT_TRUE(exit.exiting());
  ASSERT_TRUE(loop.RunUntil([this] { return exit.ended(); }, 10s));
  // Whatever comes after the end does not end the client again.
  loop.RunUntil([] { return false; }, kLogoutTakes + kExitDelay);

  EXPECT_EQ(ends, 1);
  EXPECT_EQ(session.logouts, c.logouts);
  const auto took = ended_at - began;
  switch (c.ends_at) {
    case EndsAt::kAfterTheDelay:
      EXPECT_GE(took, kExitDelay);
      EXPECT_LT(took, kExitDelay + kLogoutWait);
      break;
    case EndsAt::kAfterTheLogout:
      ASSERT_TRUE(logged_out_at.has_value());
      EXPECT_GE(ended_at, *logged_out_at);
      EXPECT_GE(took, kExitDelay);
      EXPECT_LT(took, kExitDelay + kLogoutWait);
      break;
    case EndsAt::kAtTheLimit:
      EXPECT_GE(took, kExitDelay + kLogoutWait);
      break;
  }
}

using Trigger = ExitSequence::Trigger;

INSTANTIATE_TEST_SUITE_P(
    Paths, ExitSequenceTest,
    ::testing::Values(ExitCase{"ExitWhileIdle", AtExit::kIdle, Trigger::kExitCommand, true, 0,
                               EndsAt::kAfterTheDelay},
                      ExitCase{"CloseAfterAStopWhileIdle", AtExit::kStoppedIdle, Trigger::kClose,
                               true, 0, EndsAt::kAfterTheDelay},
                      ExitCase{"ExitWhileLoggedInWaitsForTheLogout", AtExit::kLoggedIn,
                               Trigger::kExitCommand, true, 1, EndsAt::kAfterTheLogout},
                      ExitCase{"LoginDuringTheDelayIsLoggedOut", AtExit::kLoginUnderway,
                               Trigger::kExitCommand, true, 1, EndsAt::kAfterTheLogout},
                      ExitCase{"LogoutNeverConfirmedEndsAtTheLimit", AtExit::kLoggedIn,
                               Trigger::kExitCommand, false, 1, EndsAt::kAtTheLimit},
                      ExitCase{"LateLoginNeverLoggedOutEndsAtTheLimit", AtExit::kLoginUnderway,
                               Trigger::kExitCommand, false, 1, EndsAt::kAtTheLimit}),
    [](const ::testing::TestParamInfo<ExitCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace halyard
