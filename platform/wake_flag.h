#pragma once

namespace halyard {

// A flag another thread can wait for with poll(): once raised, its descriptor stays readable
// until the flag is cleared. Used to cut short a wait that has no socket to shut down yet
// (a connect in progress).
class WakeFlag {
 public:
  WakeFlag();
  ~WakeFlag();
  WakeFlag(const WakeFlag&) = delete;
  WakeFlag& operator=(const WakeFlag&) = delete;

  void Raise();
  void Clear();
  bool raised() const;
  // Readable while the flag is raised; -1 when no descriptor could be made (then the flag
  // never wakes a wait, and waits last as long as they would have without it).
  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace halyard
