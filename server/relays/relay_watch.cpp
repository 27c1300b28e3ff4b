/*
 * Turns two deadlines, the idle limit and the next session lookup, into a wait length and a
 * verdict: a caller sleeps for WaitMilliseconds(), then asks Check().
 */
#include "server/relays/relay_watch.h"

#include <algorithm>

namespace halyard {

RelayWatch::RelayWatch(const SessionTable& sessions, const SessionKey& key,
                       const RelayTimings& timings)
    : sessions_(sessions),
      key_(key),
      timings_(timings),
      idle_(timings.idle),
      last_activity_(Clock::now()),
      next_session_check_(last_activity_ + timings.session_check) {}

int RelayWatch::WaitMilliseconds() const {
  Clock::time_point due = std::min(last_activity_ + idle_, next_session_check_);
  // Rounded up: with 0.4 ms left this gives 1, where 0 would make the caller spin until the
  // deadline. An overdue deadline gives 0.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now()).count();
  return static_cast<int>(std::clamp<decltype(left)>(left, 0, 60'000));
}

std::optional<RelayEnd> RelayWatch::Check() {
  Clock::time_point now = Clock::now();
  if (now - last_activity_ >= idle_) return RelayEnd::kIdle;
  if (now >= next_session_check_) {
    // Counted from now, so a late check is not followed by a burst of lookups.
    next_session_check_ = now + timings_.session_check;
    if (!sessions_.IsLive(key_.id, key_.cookie)) return RelayEnd::kSessionEnded;
  }
  return std::nullopt;
}

}  // namespace halyard
