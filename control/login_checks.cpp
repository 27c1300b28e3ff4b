/*
 * Turns the two texts of a login entry into either a message or an AcceptedLogin, which StoreLogin
 * then copies into the running record. The first check that fails decides the message.
 */
#include "control/login_checks.h"

#include "control/trim_text.h"
#include "settings/md5_digest.h"

namespace halyard {

namespace {
// Bytes, not characters: eleven three-byte UTF-8 characters already exceed it.
constexpr std::size_t kMaxPasswordBytes = 32;
}  // namespace

std::string_view AccountNameLengthProblem(std::string_view name) {
  if (name.empty()) return "账号名不能为空!";
  if (name.size() > kMaxAccountNameBytes) return "账号名输入长度不能大于16个字母!";
  return {};
}

LoginCheck CheckLogin(std::string account, std::string password) {
  TrimWhiteSpace(account);
  TrimWhiteSpace(password);
  LoginCheck check;
  if (std::string_view problem = AccountNameLengthProblem(account); !problem.empty()) {
    check.message = problem;
  } else if (password.empty()) {
    check.message = "密码不能为空!";
  } else if (password.size() > kMaxPasswordBytes) {
    check.message = "密码长度不能超过32个字母!";
  } else {
    check.accepted = AcceptedLogin(std::move(account), Md5Digest::Hex(password));
  }
  return check;
}

void StoreLogin(const AcceptedLogin& login, AppConfig& running) {
  running.usr_name = login.account();
  // The record receives the MD5 digest here, not the typed password.
  running.usr_passwd = login.password_md5();
}

}  // namespace halyard
