#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "server/sessions/relay_traffic.h"
#include "server/store/session_time.h"
#include "server/store/store.h"

namespace halyard {

struct UsageSettings {
  std::chrono::milliseconds sweep{1000};    // how often the sessions' counters are read
  std::chrono::milliseconds batch{10'000};  // the store is at most this far behind...
  std::uint64_t batch_bytes = 1024 * 1024;  // ...or this many bytes
  std::size_t max_waiting_rows = 100'000;   // kept while the store is away; more are dropped
};

// Writes the bytes the sessions' relays carried to the store, per account and day, in batches
// by upsert: read from each session's counters every sweep, written once a batch is due. With
// each batch it charges the time timed accounts' sessions spent since the last one, so every
// server sees that time run down; an account the store then has no time left for is reported.
// While the store is away the rows and the seconds wait, the rows bounded; what does not fit
// is dropped and counted. A thread of its own with a connection of its own; Stop() writes what
// is left.
class UsageRecorder {
 public:
  using Opener = std::function<std::unique_ptr<Store>()>;
  using TimeUp = std::function<void(const std::string& account)>;

  UsageRecorder(Opener open, std::string server, UsageSettings settings, TimeUp time_up = {});
  ~UsageRecorder() { Stop(); }
  UsageRecorder(const UsageRecorder&) = delete;
  UsageRecorder& operator=(const UsageRecorder&) = delete;

  // Counts `traffic` for `account` from now on, until nothing else holds it; and the time of a
  // timed account's session, when `time` is given.
  void Track(const std::string& account, std::shared_ptr<RelayTraffic> traffic,
             std::shared_ptr<SessionTime> time = nullptr);
  // Reads the counters and writes the rows now, whatever is due (also at the end).
  void Flush();
  void Stop();

  std::uint64_t dropped_rows() const;

 private:
  struct Tracked {
    std::string account;
    std::shared_ptr<RelayTraffic> traffic;
    std::shared_ptr<SessionTime> time;  // timed accounts only
    std::uint64_t seen_in = 0;
    std::uint64_t seen_out = 0;
  };
  void Loop();
  // Adds what the counters moved since the last sweep to the waiting rows.
  void Sweep(const std::string& day);
  // Writes the waiting rows and charges the sessions' time; false (they stay) when the store
  // could not take them.
  bool Write();
  void PutBack(std::vector<UsageRow> rows, std::map<std::string, std::uint64_t> seconds);

  Opener open_;
  std::string server_;
  UsageSettings settings_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::vector<Tracked> tracked_;
  TimeUp time_up_;
  std::map<std::pair<std::string, std::string>, UsageRow> waiting_;  // by account and day
  std::map<std::string, std::uint64_t> waiting_seconds_;             // by account
  std::uint64_t waiting_bytes_ = 0;
  std::uint64_t dropped_rows_ = 0;
  std::chrono::steady_clock::time_point last_write_ = std::chrono::steady_clock::now();
  std::mutex write_mutex_;        // one write at a time: the loop's or a Flush()
  std::unique_ptr<Store> store_;  // under write_mutex_
  std::thread thread_;
};

}  // namespace halyard
