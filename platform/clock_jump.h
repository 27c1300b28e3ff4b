#pragma once

#include <chrono>

namespace halyard {

// The two clocks whose difference grows only while the machine sleeps: the boot-time clock
// goes on counting through a suspend, the monotonic one stands still.
struct SuspendClocks {
  std::chrono::nanoseconds boot_time{};
  std::chrono::nanoseconds monotonic{};
};

SuspendClocks ReadSuspendClocks();

// Tells a resume from suspend by comparing readings of the two clocks: their difference grew by
// at least `threshold` since the reading before. The first reading only sets the start.
class ClockJumpDetector {
 public:
  explicit ClockJumpDetector(std::chrono::milliseconds threshold) : threshold_(threshold) {}

  // True when the machine slept between the previous reading and this one.
  bool Resumed(const SuspendClocks& now);

 private:
  std::chrono::milliseconds threshold_;
  bool started_ = false;
  std::chrono::nanoseconds slept_{};  // boot time minus monotonic at the previous reading
};

}  // namespace halyard
