/*
 * Keeps one process-wide set of timings behind a mutex and hands out copies, so no reader sees a
 * half-written set.
 */
#include "tunnel/timings.h"

#include <mutex>

namespace halyard {

namespace {
std::mutex timings_mutex;
Timings current_timings;
}  // namespace

Timings CurrentTimings() {
  std::lock_guard lock(timings_mutex);
  return current_timings;
}

void SetTimings(const Timings& timings) {
  std::lock_guard lock(timings_mutex);
  current_timings = timings;
}

}  // namespace halyard
