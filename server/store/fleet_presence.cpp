/*
 * Writes the server's lease once on the caller's thread, then renews it from Loop until Stop;
 * away_ carries an outage from the renewal that fails to the one that recovers.
 */
#include "server/store/fleet_presence.h"

namespace halyard {

std::int64_t WallClockMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

FleetPresence::FleetPresence(Opener open, FleetIdentity identity, std::chrono::milliseconds lease,
                             Hooks hooks)
    : open_(std::move(open)),
      identity_(std::move(identity)),
      lease_(lease),
      hooks_(std::move(hooks)) {
  store_ = open_();
  store_->RenewLease(identity_.server, identity_.generation, WallClockMs() + lease_.count());
  thread_ = std::thread([this] { Loop(); });
}

void FleetPresence::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void FleetPresence::Loop() {
  std::unique_lock lock(mutex_);
  // A lease of 30 seconds is renewed after waits of 10, which leaves time for another try when one
  // fails.
  while (!wake_.wait_for(lock, lease_ / 3, [this] { return stopping_; })) {
    // Unlocked while the store is asked, so Stop can set stopping_ without waiting for the answer.
    lock.unlock();
    Renew();
    lock.lock();
  }
}

bool FleetPresence::Renew() {
  try {
    if (!store_) store_ = open_();
    const std::int64_t now = WallClockMs();
    store_->RenewLease(identity_.server, identity_.generation, now + lease_.count());
    if (away_) {
      // The rows may have run out meanwhile: the live sessions are claimed again, and one
      // another server took is ended here.
      for (const std::string& account : hooks_.live_accounts()) {
        if (!store_->ClaimSession(account, identity_.server, identity_.generation, now)) {
          hooks_.lost(account);
        }
      }
      // Reached only when every claim was answered; a StoreError midway leaves away_ set, and the
      // next renewal claims them all again.
      away_.store(false);
      hooks_.outage(false, {});
    }
    return true;
  } catch (const StoreError& failed) {
    store_.reset();
    if (!away_.exchange(true)) {
      hooks_.outage(true, failed.what());
    }
    return false;
  }
}

}  // namespace halyard
