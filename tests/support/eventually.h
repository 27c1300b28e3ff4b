#pragma once

#include <chrono>
#include <thread>

namespace halyard::test {

// Bounded polling: checks `condition` every `step` until it holds (true) or `limit` has
// passed (false).
template <typename Condition>
bool Eventually(Condition condition, std::chrono::milliseconds limit,
                std::chrono::milliseconds step = std::chrono::milliseconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(step);
  }
  return true;
}

}  // namespace halyard::test
