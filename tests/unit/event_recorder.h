#pragma once

// The report target of tests: an event loop served by its own thread that records every event
// posted to it.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/event_loop.h"
#include "tunnel/service_events.h"

namespace halyard::testing {

// The report target: an event loop on its own thread that records every event.
class EventRecorder {
  static constexpr int kFlushMarker = -1;

 public:
  EventRecorder() {
    loop_.SetEventHandler([this](const ServiceEvent& event) {
      std::lock_guard lock(mutex_);
      events_.push_back(event);
      changed_.notify_all();
    });
    thread_ = std::thread([this] { loop_.Run(); });
  }
  ~EventRecorder() {
    loop_.Quit();
    thread_.join();
  }
  EventTarget* target() { return &loop_; }

  // The first event with `code` at or after position `from`, waiting up to `limit`.
  std::optional<ServiceEvent> WaitFor(int code, std::chrono::milliseconds limit = std::chrono::seconds(5),
                                      std::size_t from = 0) {
    std::unique_lock lock(mutex_);
    std::optional<ServiceEvent> found;
    changed_.wait_for(lock, limit, [&] {
      for (std::size_t i = from; i < events_.size(); ++i) {
        if (events_[i].code == code) {
          found = events_[i];
          return true;
        }
      }
      return false;
    });
    return found;
  }
  // Waits until every event posted so far has been recorded.
  void Flush() {
    const std::size_t from = Size();
    loop_.PostEvent(ServiceEvent{kFlushMarker, {}});
    WaitFor(kFlushMarker, std::chrono::seconds(5), from);
  }
  std::size_t Size() const {
    std::lock_guard lock(mutex_);
    return events_.size();
  }
  // Every event but the log lines, in posting order.
  std::vector<ServiceEvent> Events() const {
    std::lock_guard lock(mutex_);
    std::vector<ServiceEvent> events;
    for (const ServiceEvent& event : events_) {
      if (event.code != EVT_LOG_TEXT && event.code != kFlushMarker) events.push_back(event);
    }
    return events;
  }
  std::vector<int> Codes() const {
    std::vector<int> codes;
    for (const ServiceEvent& event : Events()) codes.push_back(event.code);
    return codes;
  }
  int Count(int code) const {
    const std::vector<int> codes = Codes();
    return static_cast<int>(std::count(codes.begin(), codes.end(), code));
  }
  std::vector<std::string> LogLines() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> lines;
    for (const ServiceEvent& event : events_) {
      if (event.code == EVT_LOG_TEXT) lines.push_back(event.payload);
    }
    return lines;
  }
  bool HasLogLine(const std::string& pattern) const {
    const std::regex expression(pattern);
    for (const std::string& line : LogLines()) {
      if (std::regex_match(line, expression)) return true;
    }
    return false;
  }

 private:
  EventLoop loop_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<ServiceEvent> events_;
  std::thread thread_;
};

}  // namespace halyard::testing
