#pragma once

#include <memory>
#include <string>

namespace halyard {

// A process-wide lock found by its name: every NamedLock made with the same name is the same
// lock for as long as one of them exists. It behaves as a binary semaphore, so it may be
// released by a thread other than the one that took it. Satisfies Lockable.
class NamedLock {
 public:
  explicit NamedLock(std::string name);

  void lock();
  bool try_lock();
  void unlock();

  const std::string& name() const { return name_; }

 private:
  struct State;
  static std::shared_ptr<State> FindOrCreate(const std::string& name);

  std::string name_;
  std::shared_ptr<State> state_;
};

}  // namespace halyard
