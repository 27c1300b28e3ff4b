#include "control/state/exit_sequence.h"

#include <utility>

#include "tunnel/timings.h"

namespace halyard {

ExitSequence::ExitSequence(EventTarget& target, ServiceControl& control, SessionPort& session,
                           std::function<void()> end, std::chrono::milliseconds logout_wait)
    : target_(target),
      control_(control),
      session_(session),
      end_(std::move(end)),
      logout_wait_(logout_wait) {}

void ExitSequence::Begin(Trigger trigger) {
  if (exiting_) return;
  exiting_ = true;
  logged_out_ = false;
  logout_expected_ = !session_.IsIdle();  // the exit logs out
  limit_timer_ = target_.StartTimer(CurrentTimings().exit_delay + logout_wait_, [this] { End(); });
  auto delay_over = [this] {
    exit_delay_over_ = true;
    FinishOnceLoggedOut();
  };
  if (trigger == Trigger::kExitCommand) {
    control_.ExitClient(delay_over);
  } else {
    control_.ShutdownClient(delay_over);
  }
}

void ExitSequence::OnServiceEvent(const ServiceEvent& happened) {
  if (std::holds_alternative<event::LoggedOut>(happened)) {
    logged_out_ = true;
  } else if (!std::holds_alternative<event::LoginResult>(happened)) {
    return;
  }
  if (exiting_) FinishOnceLoggedOut();
}

void ExitSequence::FinishOnceLoggedOut() {
  if (!exit_delay_over_ || ended_) return;
  // A login the exit stopped logs itself out, when it has to, before it reports its end.
  if (control_.StoppedLoginPending()) return;
  if (!logout_expected_ && !session_.IsIdle()) {
    // A login that was still running when the exit began has come through since.
    session_.Logout();
    logout_expected_ = true;
  }
  if (logout_expected_ && !logged_out_) return;
  End();
}

void ExitSequence::End() {
  if (ended_) return;
  ended_ = true;
  limit_timer_.Stop();
  // `end` may destroy the front end and this object with it: nothing touches a member after.
  std::function<void()> end = std::move(end_);
  if (end) end();
}

}  // namespace halyard
