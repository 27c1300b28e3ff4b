#pragma once

// The report target of tests: an event loop served by its own thread that records every event
// posted to it.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "platform/event_loop.h"
#include "platform/service_event.h"
#include "support/event_names.h"

namespace halyard::test {

class EventRecorder {
 public:
  EventRecorder();
  ~EventRecorder();
  EventRecorder(const EventRecorder&) = delete;
  EventRecorder& operator=(const EventRecorder&) = delete;

  EventTarget* target() { return &loop_; }

  // The first event of kind `Kind` at or after position `from`, waiting up to `limit`.
  template <typename Kind>
  std::optional<Kind> WaitFor(std::chrono::milliseconds limit = std::chrono::seconds(5),
                              std::size_t from = 0) {
    std::unique_lock lock(mutex_);
    std::optional<Kind> found;
    changed_.wait_for(lock, limit, [&] {
      for (std::size_t i = from; i < events_.size(); ++i) {
        if (const Kind* kind = std::get_if<Kind>(&events_[i])) {
          found = *kind;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  // Waits until every event posted so far has been recorded.
  void Flush();
  // Runs `task` on the target's thread, as a timer tick or a front end's call would, and waits
  // for it.
  void RunOnTarget(std::function<void()> task);
  std::size_t Size() const;
  // Every event but the log lines, in posting order.
  std::vector<ServiceEvent> Events() const;
  // The kinds of Events(), by name ("LoginResult").
  std::vector<std::string> Kinds() const;
  template <typename Kind>
  int Count() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count_if(events_.begin(), events_.end(), [](const auto& e) {
      return std::holds_alternative<Kind>(e);
    }));
  }
  std::vector<std::string> LogLines() const;
  // True when a log line matches the regular expression `pattern` whole.
  bool HasLogLine(const std::string& pattern) const;

 private:
  EventLoop loop_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<ServiceEvent> events_;
  std::thread thread_;
};

}  // namespace halyard::test
