/*
 * Answers repeated name lookups from a map of shared slots. The first caller for a name puts in a
 * pending slot, releases the mutex, asks the resolver, then fills the slot and wakes the waiters.
 * Later callers find the slot and take its answer, waiting if it is still pending. The mutex
 * guards the map and the slots' contents, and is not held during the resolver call.
 */
#include "route/lookup_cache.h"

#include <algorithm>

#include "tunnel/timings.h"

namespace halyard::route {

LookupCache::LookupCache(NameResolver& resolver, std::size_t capacity, Clock clock)
    : resolver_(resolver),
      capacity_(std::max<std::size_t>(capacity, 1)),
      clock_(std::move(clock)) {}

std::optional<std::vector<IpAddress>> LookupCache::Lookup(const std::string& name) {
  std::shared_ptr<Slot> slot;
  {
    std::unique_lock lock(mutex_);
    const auto found = slots_.find(name);
    if (found != slots_.end() && (found->second->pending || found->second->expires > clock_())) {
      slot = found->second;
      // The local shared pointer keeps the slot alive if another thread evicts it after it is
      // filled but before this waiter wakes.
      answered_.wait(lock, [&slot] { return !slot->pending; });
      return slot->addresses;
    }
    if (found != slots_.end()) slots_.erase(found);
    MakeRoom();
    slot = std::make_shared<Slot>();
    slots_.emplace(name, slot);
  }

  const Result<LookupAnswer, LookupError> answer =
      resolver_.Lookup(name, CurrentTimings().route_lookup_wait);
  std::optional<std::vector<IpAddress>> addresses;
  std::chrono::seconds kept = kFailureKept;
  if (answer.ok()) {
    addresses = answer.value().addresses;
    // A TTL of 0 is kept for 1 second, one of a day for 3600.
    kept = std::clamp(answer.value().ttl, kShortestKept, kLongestKept);
  }
  {
    const std::lock_guard lock(mutex_);
    slot->addresses = addresses;
    slot->expires = clock_() + kept;
    slot->pending = false;
  }
  answered_.notify_all();
  return addresses;
}

std::size_t LookupCache::size() const {
  const std::lock_guard lock(mutex_);
  return slots_.size();
}

void LookupCache::MakeRoom() {
  if (slots_.size() < capacity_) return;
  const auto now = clock_();
  std::erase_if(slots_, [now](const auto& entry) {
    return !entry.second->pending && entry.second->expires <= now;
  });
  while (slots_.size() >= capacity_) {
    auto soonest = slots_.end();
    for (auto it = slots_.begin(); it != slots_.end(); ++it) {
      // A pending slot must stay, or another caller for its name would start a second lookup.
      if (it->second->pending) continue;
      if (soonest == slots_.end() || it->second->expires < soonest->second->expires) soonest = it;
    }
    if (soonest == slots_.end()) return;  // every name is being looked up: they end soon
    slots_.erase(soonest);
  }
}

}  // namespace halyard::route
