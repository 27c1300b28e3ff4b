#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/store/store.h"

namespace halyard {

// Who this server is among those sharing a store: its name and the generation of this run.
struct FleetIdentity {
  std::string server;
  std::int64_t generation = 0;
};

// Milliseconds of the wall clock since 1970: the time leases are written in.
std::int64_t WallClockMs();

// Keeps this server's lease in the store: renews it every third of `lease`, so that its
// session rows count; when the store has been away, claims the server's live sessions again
// before anything else. Its own thread and connection. Reports when the store goes away and
// when it is back, once each.
class FleetPresence {
 public:
  using Opener = std::function<std::unique_ptr<Store>()>;
  struct Hooks {
    std::function<std::vector<std::string>()> live_accounts;  // the sessions held here
    std::function<void(const std::string& account)> lost;     // one another server took meanwhile
    std::function<void(bool away, const std::string& why)> outage;  // began (true) or ended
  };

  // Writes the first lease before it returns; throws StoreError when it cannot.
  FleetPresence(Opener open, FleetIdentity identity, std::chrono::milliseconds lease, Hooks hooks);
  ~FleetPresence() { Stop(); }
  FleetPresence(const FleetPresence&) = delete;
  FleetPresence& operator=(const FleetPresence&) = delete;

  void Stop();
  // While the store is away (and until the live sessions are claimed again after it).
  bool away() const { return away_.load(); }

 private:
  void Loop();
  // One renewal: false when the store could not answer.
  bool Renew();

  Opener open_;
  FleetIdentity identity_;
  std::chrono::milliseconds lease_;
  Hooks hooks_;
  std::unique_ptr<Store> store_;
  std::atomic<bool> away_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace halyard
