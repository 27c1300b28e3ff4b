/*
 * Checks the login form's rules and what an accepted login changes in the configuration.
 * CheckLogin gives either a message or an accepted login with the trimmed account and the
 * password's digest, and StoreLogin copies that login into an AppConfig. A table covers the limits
 * and the order of the checks; two single tests cover the values passed on.
 */
#include "control/forms/login_checks.h"

#include <gtest/gtest.h>

#include <string>

namespace halyard {
namespace {

// Written out in full, so a change to the wording shown to the user fails the table.
constexpr const char* kEmptyAccount = "账号名不能为空!";
constexpr const char* kLongAccount = "账号名输入长度不能大于16个字母!";
constexpr const char* kEmptyPassword = "密码不能为空!";
constexpr const char* kLongPassword = "密码长度不能超过32个字母!";

struct LoginCase {
  // Also becomes part of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* label;
  std::string account;
  std::string password;
  const char* message;  // nullptr: accepted
};

class LoginChecksTable : public ::testing::TestWithParam<LoginCase> {};

TEST_P(LoginChecksTable, RefusesWithTheFirstFailingChecksMessage) {
  const LoginCase& c = GetParam();
  const LoginCheck check = CheckLogin(c.account, c.password);
  if (c.message == nullptr) {
    EXPECT_TRUE(check.accepted.has_value());
    EXPECT_EQ(check.message, "");
  } else {
    EXPECT_FALSE(check.accepted.has_value());
    EXPECT_EQ(check.message, c.message);
  }
}

// Both limits are inclusive and apply after trimming: 16 letters with two spaces on each side make
// 20 characters and still pass. Account checks come before password checks, so 17 letters with an
// empty password give the account's message.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoginChecksTable,
    ::testing::Values(
        LoginCase{"both_empty_account_first", "", "", kEmptyAccount},
        LoginCase{"blank_account", " \t ", "pw", kEmptyAccount},
        LoginCase{"account_16", std::string(16, 'a'), "pw", nullptr},
        LoginCase{"account_17", std::string(17, 'a'), "pw", kLongAccount},
        LoginCase{"account_16_after_trim", "  " + std::string(16, 'a') + "  ", "pw", nullptr},
        // Nine characters of two GBK bytes each: the limit counts GBK bytes.
        LoginCase{"account_18_bytes_chinese", "张三李四王五赵六钱", "pw", kLongAccount},
        LoginCase{"long_account_before_empty_password", std::string(17, 'a'), "", kLongAccount},
        LoginCase{"password_empty", "alice", "", kEmptyPassword},
        LoginCase{"password_blank", "alice", "   ", kEmptyPassword},
        LoginCase{"password_32", "alice", std::string(32, 'p'), nullptr},
        LoginCase{"password_33", "alice", std::string(33, 'p'), kLongPassword},
        LoginCase{"password_32_after_trim", "alice", " " + std::string(32, 'p') + " ", nullptr}),
    [](const auto& test_case) { return std::string(test_case.param.label); });

TEST(LoginChecks, AcceptedLoginHoldsTheTrimmedAccountAndTheDigestOfTheTrimmedPassword) {
  const LoginCheck check = CheckLogin("  alice \t", " secret  ");
  ASSERT_TRUE(check.accepted.has_value());
  EXPECT_EQ(check.accepted->account(), "alice");
  EXPECT_EQ(check.accepted->password_md5(), "5eb65d433a752f20d1da4eb86c784c8a");  // MD5("secret")
}

TEST(LoginChecks, StoreLoginPutsOnlyTheAccountIntoTheRecord) {
  AppConfig running;
  running.usr_name = "old";
  running.usr_passwd = "old digest";
  // This and the port must come through StoreLogin unchanged, while the old name and digest are
  // both replaced.
  running.save_usr_passwd = 0;
  running.local_http_port = 8080;
  const LoginCheck check = CheckLogin("bob", "secret");
  ASSERT_TRUE(check.accepted.has_value());

  StoreLogin(*check.accepted, running);

  EXPECT_EQ(running.usr_name, "bob");
  EXPECT_EQ(running.usr_passwd, "5eb65d433a752f20d1da4eb86c784c8a");
  EXPECT_EQ(running.save_usr_passwd, 0);
  EXPECT_EQ(running.local_http_port, 8080);
}

}  // namespace
}  // namespace halyard
