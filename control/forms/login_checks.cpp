/*
 * Checks typed account names and passwords and turns an accepted pair into a name and a digest.
 * FitGbk does the measuring for both; the problem functions map its answer to a message, where an
 * empty text means no problem. CheckLogin chains them, and StoreLogin takes only its result.
 */
#include "control/forms/login_checks.h"

#include <optional>

#include "control/forms/trim_text.h"
#include "platform/code_page.h"
#include "settings/password_digest.h"

namespace halyard {

namespace {
constexpr PasswordRule kLoginPassword{"密码不能为空!", "密码不能包含表情符号等特殊字符!",
                                      "密码长度不能超过32个字母!", 32};
}  // namespace

GbkFit FitGbk(std::string_view text, std::size_t max_bytes) {
  // The limit applies to the converted bytes, not the UTF-8 ones: 16 bytes hold eight Chinese
  // characters.
  const std::optional<std::string> gbk = Utf8ToGbk(text);
  if (!gbk) return GbkFit::kNotHeld;
  return gbk->size() > max_bytes ? GbkFit::kTooLong : GbkFit::kFits;
}

std::string_view AccountNameProblem(std::string_view name) {
  if (name.empty()) return "账号名不能为空!";
  switch (FitGbk(name, kMaxAccountNameBytes)) {
    case GbkFit::kNotHeld:
      return kAccountNameCharacterMessage;
    case GbkFit::kTooLong:
      return "账号名输入长度不能大于16个字母!";
    case GbkFit::kFits:
      break;
  }
  return {};
}

std::string_view PasswordProblem(std::string_view password, const PasswordRule& rule) {
  if (password.empty()) return rule.empty;
  switch (FitGbk(password, rule.max_bytes)) {
    case GbkFit::kNotHeld:
      return rule.not_held;
    case GbkFit::kTooLong:
      return rule.too_long;
    case GbkFit::kFits:
      break;
  }
  return {};
}

LoginCheck CheckLogin(std::string account, std::string password) {
  // Trimmed before the checks, so an entry of white space alone is refused as empty.
  TrimWhiteSpace(account);
  TrimWhiteSpace(password);
  LoginCheck check;
  if (std::string_view problem = AccountNameProblem(account); !problem.empty()) {
    check.message = problem;
  } else if (problem = PasswordProblem(password, kLoginPassword); !problem.empty()) {
    check.message = problem;
  } else {
    // value() relies on PasswordProblem having just found the password convertible; hashing must
    // stay behind that check.
    check.accepted = AcceptedLogin(std::move(account), PasswordDigest(password).value());
  }
  return check;
}

void StoreLogin(const AcceptedLogin& login, AppConfig& running) {
  running.usr_name = login.account();
  running.usr_passwd = login.password_md5();
}

}  // namespace halyard
