#pragma once

#include <chrono>
#include <string>

namespace halyard {

// An outage: the running session was lost while reconnection is on, and the client logs in
// again by itself. It counts the attempts and knows when the next one is due, so that the
// status, the tray and the run log say what is going on and when; its texts are all here.
class Outage {
 public:
  using Clock = std::chrono::system_clock;

  void Begin(Clock::time_point now);
  // An attempt starts now: the count goes up.
  void CountAttempt() { ++attempts_; }
  void ScheduleNext(Clock::time_point at) { next_attempt_ = at; }

  int attempts() const { return attempts_; }

  // "  正在重新连接(第N次)... 下次尝试 HH:MM:SS": the wait for attempt N.
  std::string WaitStatus() const;
  // "  正在重新连接(第N次)...": attempt N is under way.
  std::string AttemptStatus() const;
  // The tray's tip during the outage.
  std::string Tip() const;

  // The run-log lines (without their line end), each starting with the local time.
  static std::string DropLine(const std::string& reason, Clock::time_point now);
  std::string FailedAttemptLine(const std::string& result, Clock::time_point now) const;
  std::string CancelledLine(Clock::time_point now) const;
  std::string ReturnLine(Clock::time_point now) const;

 private:
  Clock::time_point began_;
  Clock::time_point next_attempt_;
  int attempts_ = 0;
};

// "12秒", "3分05秒", "2小时00分09秒".
std::string OutageLength(std::chrono::seconds length);

}  // namespace halyard
