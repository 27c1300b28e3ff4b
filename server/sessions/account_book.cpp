/*
 * Two vectors under one mutex describe the same accounts at the same positions: as_read_ as they
 * were delivered, accounts_ with the used time taken off. Check and ChargeTime work on accounts_,
 * while Reload compares new records with as_read_, because against accounts_ any charged time
 * would look like an edit. Both must be replaced together, or the shared positions break.
 */
#include "server/sessions/account_book.h"

#include <sodium.h>

#include <algorithm>

#include "server/sessions/protocol_codes.h"
#include "tunnel/control_messages.h"

namespace halyard {

void AccountBook::Reset(std::vector<Account> accounts) {
  std::lock_guard lock(mutex_);
  as_read_ = accounts;
  accounts_ = std::move(accounts);
}

// Say a record reads 3600 seconds and 600 were charged: reading 3600 again keeps the 3000 left,
// while reading 7200 starts from 7200 and returns the name.
std::vector<std::string> AccountBook::Reload(std::vector<Account> accounts) {
  std::lock_guard lock(mutex_);
  auto find = [](std::vector<Account>& in, const std::string& name) {
    return std::find_if(in.begin(), in.end(),
                        [&](const Account& account) { return account.name == name; });
  };
  std::vector<std::string> changed;
  // Walks the old records, so newly added accounts are not reported.
  for (std::size_t i = 0; i < as_read_.size(); ++i) {
    auto fresh = find(accounts, as_read_[i].name);
    if (fresh == accounts.end() || !(*fresh == as_read_[i])) changed.push_back(as_read_[i].name);
  }
  std::vector<Account> current;
  current.reserve(accounts.size());
  for (const Account& account : accounts) {
    auto old = find(as_read_, account.name);
    const bool same = old != as_read_.end() && *old == account;
    // The position found in as_read_ picks the charged record in accounts_.
    current.push_back(same ? accounts_[static_cast<std::size_t>(old - as_read_.begin())] : account);
  }
  as_read_ = std::move(accounts);
  accounts_ = std::move(current);
  return changed;
}

AccountLoginCheck CheckAccountLogin(const Account* account, std::string_view password_md5,
                                    std::string_view today) {
  AccountLoginCheck check;
  if (account == nullptr) {
    check.result = kRefusedUnknownAccount;
    return check;
  }
  check.account = *account;
  const std::string& stored = account->password_md5;
  // Sizes are compared first because sodium_memcmp reads the same number of bytes from both; its
  // constant time doesn't reveal how much of a digest matched.
  bool password_matches = password_md5.size() == stored.size() &&
                          sodium_memcmp(password_md5.data(), stored.data(), stored.size()) == 0;
  // Dates compare as text, which works because YYYY-MM-DD is zero-padded: 2030-03-09 sorts before
  // 2030-03-10. An expiry equal to `today` still logs in.
  if (!password_matches) {
    check.result = kRefusedWrongPassword;
  } else if (IsTimedAccountType(account->type) ? account->remaining_seconds == 0
                                               : account->expiry_date < today) {
    check.result = kRefusedExpired;
  } else {
    check.result = StatusRecord::kAccepted;
  }
  return check;
}

AccountLoginCheck AccountBook::Check(std::string_view name, std::string_view password_md5,
                                     std::string_view today) const {
  std::lock_guard lock(mutex_);
  auto found = std::find_if(accounts_.begin(), accounts_.end(),
                            [&](const Account& account) { return account.name == name; });
  // The pointer into accounts_ is good only while the lock is held; the result carries a copy.
  return CheckAccountLogin(found == accounts_.end() ? nullptr : &*found, password_md5, today);
}

void AccountBook::ChargeTime(std::string_view name, std::uint32_t seconds) {
  std::lock_guard lock(mutex_);
  for (Account& account : accounts_) {
    if (account.name == name && IsTimedAccountType(account.type)) {
      // The seconds are unsigned, so the charge is capped: 100 left minus 130 used gives 0 instead
      // of wrapping around.
      account.remaining_seconds -= std::min(account.remaining_seconds, seconds);
    }
  }
}

std::vector<Account> AccountBook::Accounts() const {
  std::lock_guard lock(mutex_);
  return accounts_;
}

}  // namespace halyard
