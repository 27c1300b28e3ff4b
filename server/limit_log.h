#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string_view>

namespace halyard {

// The limits whose hits the service reports.
enum class LimitHit {
  kPendingPerSource,  // too many connections from one address not yet logged in or opened
  kPendingInAll,      // ... from all addresses together
  kConnections,       // the control port's connections in all
  kOpenDeadline,      // no login or relay opening within the deadline from the connect
  kHttpHeadDeadline,  // an HTTP request head did not complete in time
};

std::string_view LimitHitName(LimitHit hit);

// Reports limit hits on stderr, one line each, at most `per_second` lines a second: a flood
// of hits costs a few lines and a count of those left out, never the service's time.
class LimitLog {
 public:
  explicit LimitLog(int per_second = 10) : per_second_(per_second) {}

  // `source`: the peer's IPv4 address (network order).
  void Report(LimitHit hit, std::uint32_t source);

 private:
  using Clock = std::chrono::steady_clock;

  const int per_second_;
  std::mutex mutex_;
  Clock::time_point window_start_{};
  int written_in_window_ = 0;
  unsigned long left_out_ = 0;
};

}  // namespace halyard
