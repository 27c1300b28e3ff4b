#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace halyard {

// A listener's stop flag: read by every thread of the listener, set by Stop, cleared by the
// next Start. Pauses taken through it end as soon as it is set.
class StopSignal {
 public:
  bool IsSet() const { return flag_.load(std::memory_order_acquire); }
  // Sets the flag and ends every pause; false when it was set already.
  bool Set();
  void Clear();
  // Pauses for `duration` or until the flag is set; true when it is set.
  bool PauseFor(std::chrono::milliseconds duration) const;
  const std::atomic<bool>& flag() const { return flag_; }

 private:
  std::atomic<bool> flag_{false};
  mutable std::mutex mutex_;
  mutable std::condition_variable set_;
};

}  // namespace halyard
