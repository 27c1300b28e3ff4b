#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "settings/app_config.h"

namespace halyard {

inline constexpr std::size_t kMaxAccountNameBytes = 16;
inline constexpr std::string_view kChineseAccountNameMessage = "账号名不能输入中文!";
inline constexpr std::string_view kAccountNameCharacterMessage =
    "账号名不能包含表情符号等特殊字符!";

// How a text the user typed fits GBK, the code set config.ini and the password digest use:
// GBK lacks one of its characters, or its GBK form (two bytes for a Chinese character) is
// longer than `max_bytes`.
enum class GbkFit { kFits, kNotHeld, kTooLong };
GbkFit FitGbk(std::string_view text, std::size_t max_bytes);

// The account name problems every account form reports the same way: empty, a character GBK
// lacks, or longer than 16 GBK bytes. Empty when the name has none.
std::string_view AccountNameProblem(std::string_view name);

// The messages and the length limit of one password form.
struct PasswordRule {
  std::string_view empty;
  std::string_view not_held;  // a character GBK lacks
  std::string_view too_long;
  std::size_t max_bytes;  // GBK bytes
};

// The first problem of a newly typed password under `rule`, or an empty text. A password
// without a problem has a digest (PasswordDigest).
std::string_view PasswordProblem(std::string_view password, const PasswordRule& rule);

struct LoginCheck;

// The login prompt's confirm: trims both texts, checks them in order (the account's problems,
// then the password's: empty, a character GBK lacks, over 32 GBK bytes) and, when all pass,
// hashes the password. The prompt stays open with the message on a refusal.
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
  std::string message;                    // what to show when the entry was refused
  std::optional<AcceptedLogin> accepted;  // set when every check passed
};

// Puts an accepted login into the running record for this start only (config.ini is not
// written).
void StoreLogin(const AcceptedLogin& login, AppConfig& running);

}  // namespace halyard
