#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace halyard {

// SIGINT and SIGTERM as requests to end the client. Block() must run before the process starts
// any thread, so that every thread inherits the blocked mask and no thread is interrupted or
// killed by them; a StopSignals object then takes each one on a thread of its own and calls
// `on_signal` there.
class StopSignals {
 public:
  static void Block();

  explicit StopSignals(std::function<void()> on_signal);
  ~StopSignals();  // ends the watching thread and joins it
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  void Watch();

  std::function<void()> on_signal_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

}  // namespace halyard
