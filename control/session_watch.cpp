/*
 * Posts the same EVT_NETWORK_CHANGED to the target for a network change and for a resume, which a
 * timer finds by polling the clocks.
 */
#include "control/session_watch.h"

#include "tunnel/service_events.h"
#include "tunnel/timings.h"

namespace halyard {

SessionWatch::SessionWatch(EventTarget& target)
    : target_(target),
      clocks_(CurrentTimings().resume_jump),
      network_(CurrentTimings().network_settle, [&target] {
        target.PostEvent(ServiceEvent{EVT_NETWORK_CHANGED, {}});
      }) {
  // The result of this first reading is dropped, so it posts no event.
  clocks_.Resumed(ReadSuspendClocks());
  target_.SetTimer(IDT_RESUME_WATCH, CurrentTimings().resume_poll, [this] { OnClockTick(); });
}

// The timer's callback captures `this`, so it must not outlive the watch.
SessionWatch::~SessionWatch() { target_.KillTimer(IDT_RESUME_WATCH); }

void SessionWatch::OnClockTick() {
  if (clocks_.Resumed(ReadSuspendClocks()))
    target_.PostEvent(ServiceEvent{EVT_NETWORK_CHANGED, {}});
}

}  // namespace halyard
