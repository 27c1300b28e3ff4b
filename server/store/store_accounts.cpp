/*
 * Runs the store's part of a login and of a session's end on a worker picked by account name.
 * Check sends a job that looks up, checks and claims the account, and suspends until the answer is
 * there; EndSession posts its job without awaiting it.
 */
#include "server/store/store_accounts.h"

#include "server/sessions/protocol_codes.h"
#include "tunnel/control_messages.h"

namespace halyard {

namespace {

// The login's job on the store's thread. Made outside the coroutine: gcc 12 miscompiles
// lambdas with captures inside coroutines.
std::function<AccountLoginCheck(Store&)> LoginJob(std::string name, std::string password_md5,
                                                  std::string today, FleetIdentity identity) {
  return [name = std::move(name), password_md5 = std::move(password_md5), today = std::move(today),
          identity = std::move(identity)](Store& store) {
    std::optional<StoreAccount> found = store.FindAccount(name);
    AccountLoginCheck result =
        CheckAccountLogin(found ? &found->account : nullptr, password_md5, today);
    // The claim comes last, so a refused login writes no session row. A missing account must not
    // come back as accepted, since `found` is dereferenced next.
    if (result.result != StatusRecord::kAccepted) return result;
    if (!found->enabled) {
      result.result = kRefusedDisabled;
    } else if (!store.ClaimSession(name, identity.server, identity.generation, WallClockMs())) {
      result.result = kRefusedAlreadyLoggedIn;
    }
    return result;
  };
}

}  // namespace

asio::awaitable<AccountLoginCheck> StoreAccounts::Check(std::string name, std::string password_md5,
                                                        std::string today) {
  std::optional<AccountLoginCheck> check;
  if (presence_ == nullptr || !presence_->away()) {
    // Picked before `name` is moved into the job.
    StoreWorker& worker = workers_.For(name);
    check = co_await worker.Ask(
        LoginJob(std::move(name), std::move(password_md5), std::move(today), identity_));
  }
  // No answer, whether the worker was skipped or gave none, refuses the login.
  if (!check) {
    AccountLoginCheck away;
    away.result = kRefusedStoreAway;
    co_return away;
  }
  co_return *check;
}

void StoreAccounts::EndSession(std::string name, std::uint32_t seconds) {
  StoreWorker& worker = workers_.For(name);
  worker.Post([name = std::move(name), seconds, identity = identity_](Store& store) {
    // Charged before the release, while the claim is still held.
    if (seconds > 0) store.ChargeSeconds(name, seconds);
    store.ReleaseSession(name, identity.server, identity.generation);
  });
}

}  // namespace halyard
