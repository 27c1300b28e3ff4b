#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "server/sessions/accounts_file.h"

namespace halyard {

struct AccountLoginCheck {
  std::uint8_t result = 0;  // StatusRecord::kAccepted or a LoginRefusal
  Account account;          // the account as it stands now, when it was found
};

// Checks a login against `account` (null: no such account): unknown account, wrong password,
// then time used up (timed types) or an expiry date before `today` ("YYYY-MM-DD").
AccountLoginCheck CheckAccountLogin(const Account* account, std::string_view password_md5,
                                    std::string_view today);

// The accounts the service knows, with the time the timed ones have left. Thread-safe.
// Used time is kept in memory only; the accounts file is never written.
class AccountBook {
 public:
  void Reset(std::vector<Account> accounts);
  // Takes the accounts as the file holds them now. An account whose record reads as it did
  // keeps the time it has used; a new or changed one starts from its new record. Returns the
  // names of the accounts that were removed or changed.
  std::vector<std::string> Reload(std::vector<Account> accounts);

  using LoginCheck = AccountLoginCheck;
  // CheckAccountLogin on the account of that name.
  AccountLoginCheck Check(std::string_view name, std::string_view password_md5,
                          std::string_view today) const;

  // Takes `seconds` of use from a timed account; its time never goes below zero.
  void ChargeTime(std::string_view name, std::uint32_t seconds);

  std::vector<Account> Accounts() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Account> accounts_;
  std::vector<Account> as_read_;  // as the file gave them, before any time was used
};

}  // namespace halyard
