#include "platform/clock_jump.h"

#include <time.h>

namespace halyard {

namespace {

std::chrono::nanoseconds Read(clockid_t clock) {
  timespec now{};
  if (::clock_gettime(clock, &now) != 0) return {};
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

}  // namespace

SuspendClocks ReadSuspendClocks() {
  // Read back to back, so that the gap between the reads is far below any threshold.
  const std::chrono::nanoseconds monotonic = Read(CLOCK_MONOTONIC);
  return SuspendClocks{Read(CLOCK_BOOTTIME), monotonic};
}

bool ClockJumpDetector::Resumed(const SuspendClocks& now) {
  const std::chrono::nanoseconds slept = now.boot_time - now.monotonic;
  const bool started = started_;
  const std::chrono::nanoseconds before = slept_;
  started_ = true;
  slept_ = slept;
  return started && slept - before >= threshold_;
}

}  // namespace halyard
