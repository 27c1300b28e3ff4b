#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

#include "platform/service_event.h"

namespace halyard {

class EventTarget;

// A periodic timer on an EventTarget; it stops when destroyed, when Stop is called or when
// another timer is assigned to it. Moves, never copies. The target must outlive it.
class Timer {
 public:
  Timer() = default;
  ~Timer() { Stop(); }
  Timer(Timer&& other) noexcept : target_(other.target_), key_(other.key_) { other.key_ = 0; }
  Timer& operator=(Timer&& other) noexcept;
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  // Once it returns, no new tick starts. (A tick already running on the target's thread when
  // another thread stops the timer still completes.)
  void Stop();
  bool running() const { return key_ != 0; }

 private:
  friend class EventTarget;
  Timer(EventTarget* target, std::uint64_t key) : target_(target), key_(key) {}

  EventTarget* target_ = nullptr;
  std::uint64_t key_ = 0;
};

// The front end's side of the workers: a thread-safe queue of events and a set of timers,
// whose callbacks all run on the target's own thread.
class EventTarget {
 public:
  virtual ~EventTarget() = default;
  virtual void PostEvent(ServiceEvent event) = 0;

  // A periodic timer whose first tick comes one period from now.
  [[nodiscard]] Timer StartTimer(std::chrono::milliseconds period, std::function<void()> tick) {
    const std::uint64_t key = next_timer_key_.fetch_add(1) + 1;
    StartTimerTicks(key, period, std::move(tick));
    return Timer(this, key);
  }

 protected:
  // What a target does for its timers; `key` is never reused within the target.
  virtual void StartTimerTicks(std::uint64_t key, std::chrono::milliseconds period,
                               std::function<void()> tick) = 0;
  // Once it returns, the tick of `key` is not started again.
  virtual void StopTimerTicks(std::uint64_t key) = 0;

 private:
  friend class Timer;
  std::atomic<std::uint64_t> next_timer_key_{0};
};

inline void Timer::Stop() {
  if (key_ == 0) return;
  const std::uint64_t key = key_;
  key_ = 0;
  target_->StopTimerTicks(key);
}

inline Timer& Timer::operator=(Timer&& other) noexcept {
  if (this != &other) {
    Stop();
    target_ = other.target_;
    key_ = other.key_;
    other.key_ = 0;
  }
  return *this;
}

}  // namespace halyard
