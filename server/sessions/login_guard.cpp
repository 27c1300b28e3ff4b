/*
 * Counts wrong passwords per address and turns the count into growing delays and then a lock-out.
 * The caller asks Admit before checking a password and reports Failed or Succeeded afterwards.
 * Entries expire without a timer: they are dropped when their address is looked up or when room is
 * needed. One mutex guards settings and entries; the public methods take it, and the private
 * helpers rely on it being held.
 */
#include "server/sessions/login_guard.h"

#include <algorithm>
#include <utility>

namespace halyard {

LoginGuard::LoginGuard(LoginGuardSettings settings, Now now)
    : settings_(settings), now_(std::move(now)) {}

void LoginGuard::Configure(const LoginGuardSettings& settings) {
  std::lock_guard lock(mutex_);
  settings_ = settings;
}

bool LoginGuard::Expired(const Entry& entry, Clock::time_point now) const {
  if (now < entry.locked_until) return false;
  // A lock-out that has run its course starts the address over, as does a quiet spell.
  if (entry.locked_until != Clock::time_point{}) return true;
  return now - entry.last_failure >= settings_.forget_after;
}

std::chrono::milliseconds LoginGuard::DelayAfter(int failures) const {
  const int beyond = failures - settings_.free_failures;
  if (beyond <= 0) return std::chrono::milliseconds{0};
  std::chrono::milliseconds delay = settings_.first_delay;
  // Doubles once for each further failure. With 3 free failures, 500 ms at first and 4 s at most,
  // failures 4 to 8 wait 500 ms, 1 s, 2 s, 4 s and 4 s. Stopping at the maximum also keeps the
  // doubling from overflowing.
  for (int step = 1; step < beyond && delay < settings_.max_delay; ++step) delay *= 2;
  return std::min(delay, settings_.max_delay);
}

LoginGuard::Verdict LoginGuard::Admit(std::uint32_t address) {
  std::lock_guard lock(mutex_);
  const Clock::time_point now = now_();
  auto found = entries_.find(address);
  if (found == entries_.end()) return {};
  if (Expired(found->second, now)) {
    entries_.erase(found);
    return {};
  }
  if (now < found->second.locked_until) return Verdict{true, settings_.max_delay};
  return {};
}

LoginGuard::Verdict LoginGuard::Failed(std::uint32_t address) {
  std::lock_guard lock(mutex_);
  const Clock::time_point now = now_();
  auto found = entries_.find(address);
  if (found != entries_.end() && Expired(found->second, now)) {
    entries_.erase(found);
    found = entries_.end();
  }
  if (found == entries_.end()) {
    // Runs before the new entry goes in, so that entry cannot be the one removed.
    MakeRoom(now);
    found = entries_.emplace(address, Entry{}).first;
  }
  Entry& entry = found->second;
  // The count stops at the lock-out threshold, so it cannot grow without end.
  entry.failures = std::min(entry.failures + 1, settings_.lockout_failures);
  entry.last_failure = now;
  Verdict verdict{false, DelayAfter(entry.failures)};
  if (entry.failures >= settings_.lockout_failures) {
    entry.locked_until = now + settings_.lockout;
    verdict.locked_out = true;
  }
  return verdict;
}

void LoginGuard::Succeeded(std::uint32_t address) {
  std::lock_guard lock(mutex_);
  entries_.erase(address);
}

void LoginGuard::MakeRoom(Clock::time_point now) {
  if (entries_.size() < settings_.max_addresses) return;
  // Expired entries go first, so a count still in force is given up only when that frees nothing.
  std::erase_if(entries_, [&](const auto& item) { return Expired(item.second, now); });
  if (entries_.size() < settings_.max_addresses || entries_.empty()) return;
  // Still full: the address whose last failure is oldest goes.
  auto oldest = std::min_element(
      entries_.begin(), entries_.end(),
      [](const auto& a, const auto& b) { return a.second.last_failure < b.second.last_failure; });
  entries_.erase(oldest);
}

std::size_t LoginGuard::RememberedAddresses() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace halyard
