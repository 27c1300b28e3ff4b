#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace halyard {

// SIGINT and SIGTERM as requests to end the client, taken on a thread of its own, which calls
// `on_signal` there. Two ways to take them:
// - kBlocked: Block() must run before the process starts any thread, so that every thread
//   inherits the blocked mask and no thread is interrupted or killed by them; the watcher
//   takes them with sigtimedwait(). For a program that starts no other programs (a blocked
//   mask is inherited across exec).
// - kCaught: a handler writes each one into a pipe that the watcher reads; nothing is blocked,
//   so programs it starts (a browser for a link) get the signals as usual. For a program whose
//   threads are not all its own (Qt's). The handler is removed again by the destructor; one
//   kCaught object at a time.
class StopSignals {
 public:
  enum class Taking { kBlocked, kCaught };

  static void Block();

  explicit StopSignals(std::function<void()> on_signal, Taking taking = Taking::kBlocked);
  ~StopSignals();  // ends the watching thread and joins it
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  void WatchBlocked();
  void WatchCaught();

  std::function<void()> on_signal_;
  std::atomic<bool> done_{false};
  int pipe_read_ = -1;  // kCaught: the handler's pipe, which lives as long as the process
  std::thread thread_;
};

}  // namespace halyard
