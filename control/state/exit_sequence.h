#pragma once

#include <chrono>
#include <functional>

#include "control/state/service_control.h"
#include "control/state/service_ports.h"
#include "platform/event_target.h"

namespace halyard {

// The end of a client, the same for every front end: the exit asks service control to stop
// and log out, waits out the exit delay, then waits for the logout to be confirmed (or logs
// out a login that came through during the delay; a login the exit stopped reports its end
// first) and ends the client. A limit timer ends it
// anyway when the confirmation never comes.
//
// Runs on the thread of `target`; `target`, `control` and `session` must outlive it.
class ExitSequence {
 public:
  // How long the end waits, after the exit delay, for a logout still on its way: the logout
  // thread pauses before it sends, and a client that ended first would drop the logout.
  static constexpr std::chrono::milliseconds kLogoutWait{5000};

  // What starts the exit.
  enum class Trigger {
    kExitCommand,  // the exit command: stops the service first
    kClose,        // a close request: ends the client only when a stop was asked for before
  };

  // `end` runs once, on the target's thread, when the client may end.
  ExitSequence(EventTarget& target, ServiceControl& control, SessionPort& session,
               std::function<void()> end, std::chrono::milliseconds logout_wait = kLogoutWait);
  ExitSequence(const ExitSequence&) = delete;
  ExitSequence& operator=(const ExitSequence&) = delete;

  // Starts the exit; does nothing once an exit has begun.
  void Begin(Trigger trigger);
  // Each service event, after service control has seen it.
  void OnServiceEvent(const ServiceEvent& event);

  bool exiting() const { return exiting_; }
  bool ended() const { return ended_; }

 private:
  void FinishOnceLoggedOut();
  void End();

  EventTarget& target_;
  ServiceControl& control_;
  SessionPort& session_;
  std::function<void()> end_;
  std::chrono::milliseconds logout_wait_;

  bool exiting_ = false;
  bool exit_delay_over_ = false;
  bool logout_expected_ = false;
  bool logged_out_ = false;
  bool ended_ = false;
  Timer limit_timer_;  // ends the client when the logout's confirmation never comes
};

}  // namespace halyard
