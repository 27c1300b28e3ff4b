#pragma once

#include <chrono>
#include <optional>

namespace halyard {

// Turns a burst of change messages into one reaction: due once no message has come for
// `settle`, or at the latest `longest` after the burst's first message, so that a link that
// keeps flapping is still acted on.
class SettleTimer {
 public:
  using Clock = std::chrono::steady_clock;

  SettleTimer(std::chrono::milliseconds settle, std::chrono::milliseconds longest)
      : settle_(settle), longest_(longest) {}

  // A message came at `now`.
  void Touch(Clock::time_point now);
  // How long until the burst is due; none while no burst is pending.
  std::optional<std::chrono::milliseconds> Remaining(Clock::time_point now) const;
  // True, once per burst, when the burst is due at `now`.
  bool TakeDue(Clock::time_point now);

 private:
  std::optional<Clock::time_point> DueAt() const;

  std::chrono::milliseconds settle_;
  std::chrono::milliseconds longest_;
  std::optional<Clock::time_point> first_;
  Clock::time_point last_{};
};

}  // namespace halyard
