#include "platform/settle_timer.h"

#include <algorithm>

namespace halyard {

void SettleTimer::Touch(Clock::time_point now) {
  if (!first_) first_ = now;
  last_ = now;
}

std::optional<SettleTimer::Clock::time_point> SettleTimer::DueAt() const {
  if (!first_) return std::nullopt;
  return std::min(last_ + settle_, *first_ + longest_);
}

std::optional<std::chrono::milliseconds> SettleTimer::Remaining(Clock::time_point now) const {
  const std::optional<Clock::time_point> due = DueAt();
  if (!due) return std::nullopt;
  if (*due <= now) return std::chrono::milliseconds{0};
  // Rounded up, so that a wait of this long never wakes before the burst is due.
  return std::chrono::ceil<std::chrono::milliseconds>(*due - now);
}

bool SettleTimer::TakeDue(Clock::time_point now) {
  const std::optional<Clock::time_point> due = DueAt();
  if (!due || *due > now) return false;
  first_.reset();
  return true;
}

}  // namespace halyard
