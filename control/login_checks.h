#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "settings/app_config.h"

namespace halyard {

inline constexpr std::size_t kMaxAccountNameBytes = 16;
inline constexpr std::string_view kChineseAccountNameMessage = "账号名不能输入中文!";

// The account name problems every account form reports the same way: empty, or longer than
// 16 bytes. Empty when the name has neither.
std::string_view AccountNameLengthProblem(std::string_view name);

struct LoginCheck;

// The login prompt's confirm: trims both texts, checks them in order (account empty, account
// over 16 bytes, password empty, password over 32 bytes) and, when all pass, hashes the
// password. The prompt stays open with the message on a refusal.
LoginCheck CheckLogin(std::string account, std::string password);

// An account the login prompt accepted: the trimmed name and the digest of the trimmed
// password. Only CheckLogin makes one, so a front end cannot skip the checks.
class AcceptedLogin {
 public:
  const std::string& account() const { return account_; }
  const std::string& password_md5() const { return password_md5_; }

 private:
  friend LoginCheck CheckLogin(std::string account, std::string password);
  AcceptedLogin(std::string account, std::string password_md5)
      : account_(std::move(account)), password_md5_(std::move(password_md5)) {}

  std::string account_;
  std::string password_md5_;
};

struct LoginCheck {
  std::string message;                   // what to show when the entry was refused
  std::optional<AcceptedLogin> accepted;  // set when every check passed
};

// Puts an accepted login into the running record for this start only (config.ini is not
// written).
void StoreLogin(const AcceptedLogin& login, AppConfig& running);

}  // namespace halyard
