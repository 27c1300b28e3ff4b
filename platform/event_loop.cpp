/*
 * Runs timer ticks and queued tasks on the thread that calls Run or RunUntil, while other threads
 * add work under one mutex and wake it through a condition variable. Posted events are wrapped as
 * tasks and so share the queue's order. Step is entered and left with the mutex held, but ticks
 * and tasks run with it released, so they may post, start or stop timers, or quit. A quit is a
 * flag that the run it ends clears again.
 */
#include "platform/event_loop.h"

#include <algorithm>

namespace halyard {

void EventLoop::SetEventHandler(EventHandler handler) {
  auto shared = std::make_shared<const EventHandler>(std::move(handler));
  std::lock_guard guard(mutex_);
  handler_ = std::move(shared);
}

void EventLoop::PostEvent(ServiceEvent event) {
  Post([this, event = std::move(event)] {
    // Looked up when the task runs, so a handler set after posting still gets the event; the copy
    // keeps it alive during the unlocked call.
    std::shared_ptr<const EventHandler> handler;
    {
      std::lock_guard guard(mutex_);
      handler = handler_;
    }
    if (handler && *handler) (*handler)(event);
  });
}

void EventLoop::Post(std::function<void()> task) {
  {
    std::lock_guard guard(mutex_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void EventLoop::StartTimerTicks(std::uint64_t key, std::chrono::milliseconds period,
                                std::function<void()> tick) {
  // A zero period would spin; one millisecond is the shortest tick.
  period = std::max(period, std::chrono::milliseconds(1));
  auto shared = std::make_shared<const std::function<void()>>(std::move(tick));
  {
    std::lock_guard guard(mutex_);
    timers_[key] = Ticks{period, Clock::now() + period, std::move(shared)};
  }
  wake_.notify_one();
}

void EventLoop::StopTimerTicks(std::uint64_t key) {
  // Declared before the guard, so it is destroyed after the mutex is released, and destructors of
  // captured objects may call the loop.
  std::shared_ptr<const std::function<void()>> released;  // destroyed outside the lock
  std::lock_guard guard(mutex_);
  auto found = timers_.find(key);
  if (found == timers_.end()) return;
  released = std::move(found->second.tick);
  timers_.erase(found);
}

void EventLoop::Quit(int code) {
  {
    std::lock_guard guard(mutex_);
    quit_ = true;
    exit_code_ = code;
  }
  wake_.notify_one();
}

bool EventLoop::RunDueTimer(std::unique_lock<std::mutex>& lock) {
  if (timers_.empty()) return false;
  auto earlier = [](const auto& a, const auto& b) { return a.second.due < b.second.due; };
  auto earliest = std::min_element(timers_.begin(), timers_.end(), earlier);
  const auto now = Clock::now();
  Ticks& timer = earliest->second;
  if (timer.due > now) return false;
  // Ticks that were missed are not made up for: the next one is a period after this one.
  timer.due += timer.period;
  // With a 10 ms period and a tick due at 100, running it at 103 keeps the rhythm with 110, while
  // running it at 135 gives 145.
  if (timer.due <= now) timer.due = now + timer.period;
  auto tick = timer.tick;  // keeps the callback alive even if it stops its timer
  // From here `timer` may dangle, because the callback or another thread can erase its entry.
  lock.unlock();
  if (*tick) (*tick)();
  tick.reset();
  lock.lock();
  return true;
}

bool EventLoop::RunQueuedTask(std::unique_lock<std::mutex>& lock) {
  if (tasks_.empty()) return false;
  auto task = std::move(tasks_.front());
  tasks_.pop_front();
  lock.unlock();
  if (task) task();
  // Destroys the captures while the mutex is still free, since their destructors may call the
  // loop.
  task = nullptr;
  lock.lock();
  return true;
}

bool EventLoop::Step(std::unique_lock<std::mutex>& lock, Clock::time_point wake_limit) {
  if (quit_) return false;
  bool worked = RunDueTimer(lock);
  // Checked again after each callback, which ran unlocked and may have quit; tasks still queued
  // stay for a later run.
  if (quit_) return false;
  worked = RunQueuedTask(lock) || worked;
  if (quit_) return false;
  if (worked) return true;

  // Neither call above released the mutex if this point is reached, so no work can have been
  // posted unnoticed between the checks and the wait.
  Clock::time_point wake_at = wake_limit;
  for (const auto& entry : timers_) wake_at = std::min(wake_at, entry.second.due);
  if (wake_at == Clock::time_point::max()) {
    wake_.wait(lock);
  } else {
    wake_.wait_until(lock, wake_at);
  }
  return !quit_;
}

int EventLoop::Run() {
  std::unique_lock lock(mutex_);
  while (Step(lock, Clock::time_point::max())) {
  }
  quit_ = false;
  return exit_code_;
}

bool EventLoop::RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  constexpr std::chrono::milliseconds kDoneCheckInterval(5);
  const auto deadline = Clock::now() + limit;
  std::unique_lock lock(mutex_);
  for (;;) {
    lock.unlock();
    const bool finished = done();
    lock.lock();
    if (finished) return true;
    const auto now = Clock::now();
    if (now >= deadline) return false;
    // The short cap lets done() be noticed even when what changed it woke nobody.
    if (!Step(lock, std::min(deadline, now + kDoneCheckInterval))) {
      quit_ = false;
      lock.unlock();
      return done();
    }
  }
}

}  // namespace halyard
