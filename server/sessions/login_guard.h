#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_map>

namespace halyard {

// How wrong passwords from one source address are slowed down.
struct LoginGuardSettings {
  int free_failures = 3;                        // answered at once
  std::chrono::milliseconds first_delay{1000};  // the next one waits this, each later one twice
  std::chrono::milliseconds max_delay{16'000};  // as long as the previous
  int lockout_failures = 10;                    // this many lock the address out...
  std::chrono::seconds lockout{900};            // ...for this long
  std::chrono::seconds forget_after{3600};      // an address without failures this long starts over
  std::size_t max_addresses = 65536;            // addresses remembered at most
};

// Counts wrong passwords per source address (IPv4, network order). Each failure beyond the
// free ones is answered after a delay that doubles up to a ceiling; enough of them lock the
// address out for a while, during which every login from it is answered as a wrong password
// without its password being checked. A success, or a quiet spell, starts the address over.
// Memory is bounded: addresses are forgotten when quiet, the oldest first when the table is
// full. Thread-safe.
class LoginGuard {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;

  explicit LoginGuard(LoginGuardSettings settings = {}, Now now = Clock::now);

  void Configure(const LoginGuardSettings& settings);

  struct Verdict {
    bool locked_out = false;             // answer as a wrong password, without checking
    std::chrono::milliseconds delay{0};  // before the answer
  };
  // Before a login from `address` is checked.
  Verdict Admit(std::uint32_t address);
  // A wrong password from `address`; the delay before its answer.
  Verdict Failed(std::uint32_t address);
  void Succeeded(std::uint32_t address);

  std::size_t RememberedAddresses() const;

 private:
  struct Entry {
    int failures = 0;
    Clock::time_point last_failure;
    Clock::time_point locked_until;  // in the past when not locked
  };

  bool Expired(const Entry& entry, Clock::time_point now) const;
  std::chrono::milliseconds DelayAfter(int failures) const;
  void MakeRoom(Clock::time_point now);

  mutable std::mutex mutex_;
  LoginGuardSettings settings_;
  Now now_;
  std::unordered_map<std::uint32_t, Entry> entries_;
};

}  // namespace halyard
