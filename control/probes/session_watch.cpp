/*
 * Feeds two sources, a polled comparison of clocks and the network watch, into the same
 * NetworkChanged event.
 */
#include "control/probes/session_watch.h"

#include "tunnel/timings.h"

namespace halyard {

SessionWatch::SessionWatch(EventTarget& target)
    : target_(target),
      clocks_(CurrentTimings().resume_jump),
      network_(CurrentTimings().network_settle,
               [&target] { target.PostEvent(event::NetworkChanged{}); }) {
  // Takes a first reading before the timer starts; its result posts nothing.
  clocks_.Resumed(ReadSuspendClocks());
  clock_timer_ = target_.StartTimer(CurrentTimings().resume_poll, [this] { OnClockTick(); });
}

void SessionWatch::OnClockTick() {
  if (clocks_.Resumed(ReadSuspendClocks())) target_.PostEvent(event::NetworkChanged{});
}

}  // namespace halyard
