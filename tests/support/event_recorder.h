#pragma once

// The report target of tests: an event loop served by its own thread that records every event
// posted to it.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/event_loop.h"
#include "tunnel/service_events.h"

namespace halyard::test {

class EventRecorder {
 public:
  EventRecorder();
  ~EventRecorder();
  EventRecorder(const EventRecorder&) = delete;
  EventRecorder& operator=(const EventRecorder&) = delete;

  EventTarget* target() { return &loop_; }

  // The first event with `code` at or after position `from`, waiting up to `limit`.
  std::optional<ServiceEvent> WaitFor(int code,
                                      std::chrono::milliseconds limit = std::chrono::seconds(5),
                                      std::size_t from = 0);
  // Waits until every event posted so far has been recorded.
  void Flush();
  // Runs `task` on the target's thread, as a timer tick or a front end's call would, and waits
  // for it.
  void RunOnTarget(std::function<void()> task);
  std::size_t Size() const;
  // Every event but the log lines, in posting order.
  std::vector<ServiceEvent> Events() const;
  std::vector<int> Codes() const;
  int Count(int code) const;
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
