/*
 * Couples an atomic flag with a condition variable, so setting it wakes pausing threads.
 */
#include "proxy/stop_signal.h"

namespace halyard {

bool StopSignal::Set() {
  bool was_set;
  {
    // Without the lock, a set between PauseFor's check and its sleep would miss the wake-up.
    std::lock_guard lock(mutex_);
    was_set = flag_.exchange(true, std::memory_order_acq_rel);
  }
  set_.notify_all();
  return !was_set;
}

void StopSignal::Clear() {
  std::lock_guard lock(mutex_);
  flag_.store(false, std::memory_order_release);
}

bool StopSignal::PauseFor(std::chrono::milliseconds duration) const {
  std::unique_lock lock(mutex_);
  return set_.wait_for(lock, duration, [this] { return IsSet(); });
}

}  // namespace halyard
