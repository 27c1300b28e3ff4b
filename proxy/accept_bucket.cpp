#include "proxy/accept_bucket.h"

#include <algorithm>
#include <utility>

namespace halyard {

namespace {
// A browser opening one page starts about this many connections at once.
constexpr std::uint32_t kMinAcceptBurst = 16;
}  // namespace

AcceptBucket::AcceptBucket(std::uint32_t per_second, std::uint32_t burst, Now now)
    : interval_(std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)) /
                std::max<std::uint32_t>(per_second, 1)),
      burst_(std::max<std::uint32_t>(burst, 1)),
      now_(std::move(now)),
      full_at_(now_()) {}

void AcceptBucket::SetBurst(std::uint32_t burst) {
  burst_ = std::max<std::uint32_t>(burst, 1);
  // An empty bucket of the new size owes no more than its size.
  full_at_ = std::min(full_at_, now_() + interval_ * burst_);
}

AcceptBucket::Clock::duration AcceptBucket::TryTake() {
  const Clock::time_point now = now_();
  const Clock::time_point from = std::max(full_at_, now);
  // The bucket is short of (from - now) / interval tokens; one more must still fit.
  const Clock::duration allowance = interval_ * (burst_ - 1);
  if (from - now > allowance) return from - now - allowance;
  full_at_ = from + interval_;
  return Clock::duration::zero();
}

std::uint32_t AcceptBurstFor(std::uint16_t max_connections) {
  return std::max<std::uint32_t>(max_connections, kMinAcceptBurst);
}

}  // namespace halyard
