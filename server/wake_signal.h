#pragma once

#include <chrono>

namespace halyard {

// A descriptor one thread sets to wake another thread's wait (an eventfd).
class WakeSignal {
 public:
  WakeSignal();
  ~WakeSignal();
  WakeSignal(const WakeSignal&) = delete;
  WakeSignal& operator=(const WakeSignal&) = delete;

  // False when the system had no descriptor to give.
  bool valid() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  void Notify();
  void Clear();

 private:
  int fd_ = -1;
};

enum class InputWait { kInput, kWake, kTimeout, kError };

// Waits until `fd` has input (or a hang-up or error to report), `wake` is notified, or
// `timeout` passes. Input wins when both are there. Interrupted waits resume.
InputWait WaitForInputOrWake(int fd, const WakeSignal& wake, std::chrono::milliseconds timeout);

}  // namespace halyard
