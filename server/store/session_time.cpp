/*
 * Both public calls lock the mutex and let TakeUpTo move one running total forward, so periodic
 * charges and the final one never overlap.
 */
#include "server/store/session_time.h"

#include <algorithm>
#include <limits>

namespace halyard {

std::uint32_t SessionTime::TakeUpTo(Clock::time_point now) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - start_).count();
  const std::uint64_t elapsed = seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
  if (elapsed <= charged_) return 0;
  // Example: 10.9 s after the start with 7 charged, elapsed is 10 and 3 are due.
  const std::uint64_t due =
      std::min<std::uint64_t>(elapsed - charged_, std::numeric_limits<std::uint32_t>::max());
  charged_ += due;
  return static_cast<std::uint32_t>(due);
}

std::uint32_t SessionTime::TakeDue(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  return ended_ ? 0 : TakeUpTo(now);
}

std::uint32_t SessionTime::End(Clock::time_point end) {
  std::lock_guard lock(mutex_);
  if (ended_) return 0;
  ended_ = true;
  return TakeUpTo(end);
}

}  // namespace halyard
