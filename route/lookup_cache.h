#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "route/name_resolver.h"

namespace halyard::route {

// The routing decision's lookups, kept for their TTL. Called from many connection threads at
// once: a name being looked up is looked up once, and the other callers wait for that answer.
// A failed lookup is kept for a short while too, so a name that does not answer does not hold
// every new connection for the whole lookup time. At most `capacity` names are kept: when it is
// full the expired names go first, then the one that expires soonest.
class LookupCache {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  static constexpr std::size_t kDefaultCapacity = 4096;
  // How long a failure is kept, and the bounds put on a TTL (a hosts file entry has none).
  static constexpr std::chrono::seconds kFailureKept{5};
  static constexpr std::chrono::seconds kShortestKept{1};
  static constexpr std::chrono::seconds kLongestKept{3600};

  explicit LookupCache(NameResolver& resolver, std::size_t capacity = kDefaultCapacity,
                       Clock clock = std::chrono::steady_clock::now);

  // The addresses of `name` (canonical), nothing when the lookup failed. Blocks up to the
  // lookup bound (Timings::route_lookup_wait) when the name is not kept.
  std::optional<std::vector<IpAddress>> Lookup(const std::string& name);

  std::size_t size() const;

 private:
  struct Slot {
    bool pending = true;
    std::optional<std::vector<IpAddress>> addresses;
    std::chrono::steady_clock::time_point expires;
  };

  void MakeRoom();  // with mutex_ held

  NameResolver& resolver_;
  const std::size_t capacity_;
  const Clock clock_;
  mutable std::mutex mutex_;
  std::condition_variable answered_;
  std::unordered_map<std::string, std::shared_ptr<Slot>> slots_;
};

}  // namespace halyard::route
