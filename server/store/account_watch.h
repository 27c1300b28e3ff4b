#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "server/store/store.h"
#include "server/wake_signal.h"

namespace halyard {

// Notices changes to the store's accounts, made by any process: polls the change count and,
// when it moved, reads the accounts again and reports each one that was changed or turned off
// (kReasonAccountChanged) or removed (kReasonAccountRemoved). Time a timed account spends is
// no change. Hands on the fleet's messages posted since the start, in order. Where the store
// announces changes (PostgreSQL's NOTIFY) it looks at once; it polls every `interval` anyway,
// since announcements made while it was away are lost. A thread of its own with a connection
// of its own.
class AccountWatch {
 public:
  using Opener = std::function<std::unique_ptr<Store>()>;
  using Report = std::function<void(const std::string& account, std::uint8_t reason)>;
  using Deliver = std::function<void(const FleetMessage& message)>;

  AccountWatch(Opener open, std::chrono::milliseconds interval, Report report, Deliver deliver);
  ~AccountWatch() { Stop(); }
  AccountWatch(const AccountWatch&) = delete;
  AccountWatch& operator=(const AccountWatch&) = delete;

  void Stop();

 private:
  void Loop();
  // One look: false when the store could not answer.
  bool Look();

  Opener open_;
  std::chrono::milliseconds interval_;
  Report report_;
  Deliver deliver_;
  std::int64_t last_message_ = -1;  // -1: not read yet
  std::unique_ptr<Store> store_;
  std::int64_t seen_count_ = -1;
  std::map<std::string, StoreAccount> seen_;  // as last read, without the spent time
  int notices_ = -1;  // the store's descriptor for change notices, when it has one
  std::atomic<bool> stopping_{false};
  WakeSignal wake_;
  std::thread thread_;
};

}  // namespace halyard
