#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

namespace halyard {

// The time a timed account's session spends, charged to the store in pieces while it lasts (by
// the usage batches, so that every server sees the account's time run down) and the rest when
// it ends. Each whole second since the login is charged exactly once. Thread-safe.
class SessionTime {
 public:
  using Clock = std::chrono::steady_clock;

  explicit SessionTime(Clock::time_point start) : start_(start) {}

  // The whole seconds up to `now` not charged yet, counted as charged from now on; nothing
  // after the end.
  std::uint32_t TakeDue(Clock::time_point now);
  // The session ended at `end`: the seconds still to charge.
  std::uint32_t End(Clock::time_point end);

 private:
  std::uint32_t TakeUpTo(Clock::time_point now);

  std::mutex mutex_;
  const Clock::time_point start_;
  std::uint64_t charged_ = 0;
  bool ended_ = false;
};

}  // namespace halyard
