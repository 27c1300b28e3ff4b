/*
 * Collects the events posted to a loop that runs on its own thread. The loop's handler appends to
 * events_ under the mutex and wakes waiting tests, while the reading methods take copies under the
 * same mutex. A test that must see everything posted so far calls Flush() before it reads.
 */
#include "support/event_recorder.h"

#include <algorithm>
#include <future>
#include <regex>

namespace halyard::test {
EventRecorder::EventRecorder() {
  // The handler is set before the thread starts, so no event can be served without being recorded.
  loop_.SetEventHandler([this](const ServiceEvent& event) {
    std::lock_guard lock(mutex_);
    events_.push_back(event);
    changed_.notify_all();
  });
  thread_ = std::thread([this] { loop_.Run(); });
}

EventRecorder::~EventRecorder() {
  // Run() has to return before the join can finish, so Quit() comes first.
  loop_.Quit();
  thread_.join();
}

void EventRecorder::RunOnTarget(std::function<void()> task) {
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  // The task and the promise are captured by reference, which holds because this call does not
  // return until the task has run. Called on the loop's own thread it would wait for itself
  // forever.
  loop_.Post([&task, &done] {
    task();
    done.set_value();
  });
  finished.wait();
}

void EventRecorder::Flush() {
  // Events and tasks from one thread run in posting order.
  RunOnTarget([] {});
}

std::size_t EventRecorder::Size() const {
  std::lock_guard lock(mutex_);
  return events_.size();
}

std::vector<ServiceEvent> EventRecorder::Events() const {
  std::lock_guard lock(mutex_);
  std::vector<ServiceEvent> events;
  for (const ServiceEvent& event : events_) {
    if (!std::holds_alternative<event::RunLogLine>(event)) events.push_back(event);
  }
  return events;
}

std::vector<std::string> EventRecorder::Kinds() const {
  std::vector<std::string> kinds;
  for (const ServiceEvent& event : Events()) kinds.emplace_back(EventName(event));
  return kinds;
}

std::vector<std::string> EventRecorder::LogLines() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> lines;
  for (const ServiceEvent& event : events_) {
    if (const auto* line = std::get_if<event::RunLogLine>(&event)) lines.push_back(line->text);
  }
  return lines;
}

bool EventRecorder::HasLogLine(const std::string& pattern) const {
  const std::regex expression(pattern);
  // LogLines() returns a copy, so the matching runs without the lock and does not hold up
  // recording.
  for (const std::string& line : LogLines()) {
    if (std::regex_match(line, expression)) return true;
  }
  return false;
}

}  // namespace halyard::test
