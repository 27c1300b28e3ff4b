/*
 * Keeps one shared state per name in a process-wide registry and builds the lock from a flag in
 * that state. The mutex is held just while the flag is looked at or changed; the flag alone marks
 * the lock as taken.
 */
#include "platform/named_lock.h"

#include <condition_variable>
#include <map>
#include <mutex>

namespace halyard {

struct NamedLock::State {
  std::mutex mutex;
  std::condition_variable released;
  bool held = false;
};

// Names map to the live lock states; an entry whose last holder is gone is made anew.
std::shared_ptr<NamedLock::State> NamedLock::FindOrCreate(const std::string& name) {
  static std::mutex registry_mutex;
  static std::map<std::string, std::weak_ptr<NamedLock::State>> registry;
  // Covers lookup and creation together, so two threads asking for a new name cannot make two
  // states.
  std::lock_guard guard(registry_mutex);
  auto& entry = registry[name];
  auto state = entry.lock();
  if (!state) {
    state = std::make_shared<NamedLock::State>();
    entry = state;
  }
  return state;
}

// name_ is declared before state_, so it is ready when FindOrCreate reads it.
NamedLock::NamedLock(std::string name) : name_(std::move(name)), state_(FindOrCreate(name_)) {}

void NamedLock::lock() {
  std::unique_lock guard(state_->mutex);
  state_->released.wait(guard, [this] { return !state_->held; });
  state_->held = true;
}

bool NamedLock::try_lock() {
  std::lock_guard guard(state_->mutex);
  if (state_->held) return false;
  state_->held = true;
  return true;
}

void NamedLock::unlock() {
  {
    std::lock_guard guard(state_->mutex);
    state_->held = false;
  }
  state_->released.notify_one();
}

}  // namespace halyard
