#pragma once

#include <asio/awaitable.hpp>

#include <cstdint>
#include <string>

#include "server/sessions/account_book.h"
#include "server/store/fleet_presence.h"
#include "server/store/store_worker_pool.h"
#include "server/store/usage_recorder.h"

namespace halyard {

// The logins' side of the store: checks an account and claims its one session in the fleet on
// the store's thread while the login waits; gives the claim back and charges a timed account's
// time when its session ends.
class StoreAccounts {
 public:
  StoreAccounts(StoreWorkerPool& workers, FleetIdentity identity, const FleetPresence* presence,
                UsageRecorder* usage)
      : workers_(workers), identity_(std::move(identity)), presence_(presence), usage_(usage) {}

  // As AccountBook::Check, from the store, and the account claimed for this server: a disabled
  // account is refused with kRefusedDisabled, one logged in on another server with
  // kRefusedAlreadyLoggedIn, and a store that cannot answer gives kRefusedStoreAway.
  asio::awaitable<AccountLoginCheck> Check(std::string name, std::string password_md5,
                                           std::string today);
  // The session of an accepted login opened here: its relays' bytes are counted for `name`,
  // and a timed account's `time` is charged as it goes.
  void SessionStarted(const std::string& name, std::shared_ptr<RelayTraffic> traffic,
                      std::shared_ptr<SessionTime> time) {
    if (usage_ != nullptr) usage_->Track(name, std::move(traffic), std::move(time));
  }
  // The session of an accepted login ended (or never opened here): its claim is given back and
  // the `seconds` of a timed account's time not charged yet are.
  void EndSession(std::string name, std::uint32_t seconds);

 private:
  StoreWorkerPool& workers_;
  FleetIdentity identity_;
  const FleetPresence* presence_;  // none: no fleet (tests of the login path alone)
  UsageRecorder* usage_;           // none: bytes are not recorded
};

}  // namespace halyard
