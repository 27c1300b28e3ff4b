/*
 * Compares successive readings of the store's accounts, reports the differences and passes on new
 * fleet messages. The constructor takes the first reading itself, before the thread starts;
 * afterwards only Loop calls Look, so the state kept between readings needs no lock.
 */
#include "server/store/account_watch.h"

#include "server/sessions/protocol_codes.h"

namespace halyard {

namespace {

// What is compared between two readings: the record as the operator set it.
StoreAccount AsSet(StoreAccount account) {
  // Zeroed in both readings, so time running down does not make them unequal.
  account.account.remaining_seconds = 0;
  return account;
}

}  // namespace

AccountWatch::AccountWatch(Opener open, std::chrono::milliseconds interval, Report report,
                           Deliver deliver)
    : open_(std::move(open)),
      interval_(interval),
      report_(std::move(report)),
      deliver_(std::move(deliver)) {
  Look();  // the first reading: what later ones are compared with
  thread_ = std::thread([this] { Loop(); });
}

void AccountWatch::Stop() {
  stopping_.store(true);
  wake_.Notify();
  if (thread_.joinable()) thread_.join();
}

void AccountWatch::Loop() {
  while (!stopping_.load()) {
    // A descriptor of -1 is no input: the wait ends at the wake or the interval.
    if (WaitForInputOrWake(notices_, wake_, interval_) == InputWait::kWake) continue;
    Look();
  }
}

bool AccountWatch::Look() {
  try {
    if (!store_) {
      store_ = open_();
      notices_ = store_->ListenForChanges();
    }
    store_->TakeChangeNotices();
    if (last_message_ < 0) {
      // The first look only notes where the messages stand; those already posted are not
      // delivered.
      last_message_ = store_->LastFleetMessage();
    } else {
      for (const FleetMessage& message : store_->FleetMessagesAfter(last_message_)) {
        deliver_(message);
        last_message_ = message.id;
      }
    }
    // Read before the accounts: a change landing in between leaves the older count in seen_count_,
    // so the next look reads again.
    const std::int64_t count = store_->ChangeCount();
    if (count == seen_count_) return true;
    std::map<std::string, StoreAccount> now;
    for (StoreAccount& account : store_->ListAccounts()) {
      std::string name = account.account.name;
      now.emplace(std::move(name), AsSet(std::move(account)));
    }
    if (seen_count_ >= 0) {
      for (const auto& [name, before] : seen_) {
        auto after = now.find(name);
        if (after == now.end()) {
          report_(name, kReasonAccountRemoved);
        } else if (!(after->second == before)) {
          report_(name, kReasonAccountChanged);
        }
      }
    }
    seen_ = std::move(now);
    seen_count_ = count;
    return true;
  } catch (const StoreError&) {
    // Only the connection is dropped; seen_ and last_message_ stay, so the first look after an
    // outage still finds what changed meanwhile.
    store_.reset();
    notices_ = -1;
    return false;
  }
}

}  // namespace halyard
