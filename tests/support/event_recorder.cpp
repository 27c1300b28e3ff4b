#include "support/event_recorder.h"

#include <algorithm>
#include <future>
#include <regex>

namespace halyard::test {
namespace {

// The code of the event Flush() posts behind the others; never recorded as an event.
constexpr int kFlushMarker = -1;

}  // namespace

EventRecorder::EventRecorder() {
  loop_.SetEventHandler([this](const ServiceEvent& event) {
    std::lock_guard lock(mutex_);
    events_.push_back(event);
    changed_.notify_all();
  });
  thread_ = std::thread([this] { loop_.Run(); });
}

EventRecorder::~EventRecorder() {
  loop_.Quit();
  thread_.join();
}

std::optional<ServiceEvent> EventRecorder::WaitFor(int code, std::chrono::milliseconds limit,
                                                   std::size_t from) {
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

void EventRecorder::RunOnTarget(std::function<void()> task) {
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  loop_.Post([&task, &done] {
    task();
    done.set_value();
  });
  finished.wait();
}

void EventRecorder::Flush() {
  const std::size_t from = Size();
  loop_.PostEvent(ServiceEvent{kFlushMarker, {}});
  WaitFor(kFlushMarker, std::chrono::seconds(5), from);
}

std::size_t EventRecorder::Size() const {
  std::lock_guard lock(mutex_);
  return events_.size();
}

std::vector<ServiceEvent> EventRecorder::Events() const {
  std::lock_guard lock(mutex_);
  std::vector<ServiceEvent> events;
  for (const ServiceEvent& event : events_) {
    if (event.code != EVT_LOG_TEXT && event.code != kFlushMarker) events.push_back(event);
  }
  return events;
}

std::vector<int> EventRecorder::Codes() const {
  std::vector<int> codes;
  for (const ServiceEvent& event : Events()) codes.push_back(event.code);
  return codes;
}

int EventRecorder::Count(int code) const {
  const std::vector<int> codes = Codes();
  return static_cast<int>(std::count(codes.begin(), codes.end(), code));
}

std::vector<std::string> EventRecorder::LogLines() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> lines;
  for (const ServiceEvent& event : events_) {
    if (event.code == EVT_LOG_TEXT) lines.push_back(event.payload);
  }
  return lines;
}

bool EventRecorder::HasLogLine(const std::string& pattern) const {
  const std::regex expression(pattern);
  for (const std::string& line : LogLines()) {
    if (std::regex_match(line, expression)) return true;
  }
  return false;
}

}  // namespace halyard::test
