#pragma once

#include "platform/clock_jump.h"
#include "platform/event_target.h"
#include "platform/network_watch.h"

namespace halyard {

// Tells the front end when the machine resumed from suspend (the boot-time clock ran ahead of
// the monotonic one) or changed its addresses or routes, by posting NetworkChanged to
// `target`, which hands it to service control. Owns the network watch's thread and the
// clock timer on `target`, which must outlive it.
class SessionWatch {
 public:
  explicit SessionWatch(EventTarget& target);
  SessionWatch(const SessionWatch&) = delete;
  SessionWatch& operator=(const SessionWatch&) = delete;

 private:
  void OnClockTick();

  EventTarget& target_;
  ClockJumpDetector clocks_;
  NetworkWatch network_;
  Timer clock_timer_;
};

}  // namespace halyard
