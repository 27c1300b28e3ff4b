#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "platform/event_target.h"

namespace halyard {

// An EventTarget served by the one thread that calls Run (or RunUntil): posted events, posted
// tasks and timer ticks all run there, one at a time. Due timers and queued work take turns,
// so neither can starve the other. Events and tasks from one thread run in posting order.
class EventLoop : public EventTarget {
 public:
  using EventHandler = std::function<void(const ServiceEvent&)>;

  EventLoop() = default;
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Called for each posted event, on the loop thread.
  void SetEventHandler(EventHandler handler);

  void PostEvent(ServiceEvent event) override;
  void Post(std::function<void()> task);

  // Serves until Quit; returns the code Quit was given. A Quit that came before Run ends the
  // next Run at once.
  int Run();
  // Serves until done() holds (checked between steps and at least every few milliseconds) or
  // `limit` has passed, or Quit; true when done() holds.
  bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);
  void Quit(int code = 0);

 protected:
  void StartTimerTicks(std::uint64_t key, std::chrono::milliseconds period,
                       std::function<void()> tick) override;
  void StopTimerTicks(std::uint64_t key) override;

 private:
  using Clock = std::chrono::steady_clock;
  struct Ticks {
    std::chrono::milliseconds period;
    Clock::time_point due;
    std::shared_ptr<const std::function<void()>> tick;
  };

  // Runs one due tick and one queued task, if there are any; otherwise waits for work until
  // `wake_limit`. Returns false when a quit is pending.
  bool Step(std::unique_lock<std::mutex>& lock, Clock::time_point wake_limit);
  bool RunDueTimer(std::unique_lock<std::mutex>& lock);
  bool RunQueuedTask(std::unique_lock<std::mutex>& lock);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  std::map<std::uint64_t, Ticks> timers_;
  std::shared_ptr<const EventHandler> handler_;
  bool quit_ = false;
  int exit_code_ = 0;
};

}  // namespace halyard
