#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace halyard {

// Bounds the sustained rate of new connections on a port without making a burst wait: a token
// bucket that fills at `per_second` tokens a second up to `burst` tokens, and each accept takes
// one. A browser that opens thirty connections at once gets them at once as long as the bucket
// holds thirty; a peer that keeps reconnecting is held to the rate.
class AcceptBucket {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;

  // Starts full. `now` is the clock the bucket reads (the steady clock unless a test gives one).
  AcceptBucket(std::uint32_t per_second, std::uint32_t burst, Now now = Clock::now);

  // A new burst size (the account's limit may change between sessions).
  void SetBurst(std::uint32_t burst);
  std::uint32_t burst() const { return burst_; }

  // Takes a token and returns zero, or returns how long until one is there (nothing is taken).
  Clock::duration TryTake();

 private:
  // Kept as the time at which the bucket would be full again (each token taken pushes it on
  // by one interval), in whole clock ticks, so no rounding adds up over a long run.
  Clock::duration interval_;
  std::uint32_t burst_;
  Now now_;
  Clock::time_point full_at_;
};

// The burst size for an account limit of `max_connections`: the limit itself, but never below
// a browser's usual burst of new connections (a limit of 0 or a small one would make the
// bucket a fixed pause again).
std::uint32_t AcceptBurstFor(std::uint16_t max_connections);

}  // namespace halyard
