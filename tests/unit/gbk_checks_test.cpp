// The settings save and the login prompt refuse what GBK cannot hold and count GBK bytes.
#include <gtest/gtest.h>

#include <string>

#include "control/forms/login_checks.h"
#include "control/forms/settings_save.h"
#include "support/config_fixture.h"
#include "support/loopback.h"

namespace halyard {
namespace {

// One character of four UTF-8 bytes that GBK has no code for.
const std::string kEmoji = "\xF0\x9F\x98\x80";  // 😀
// Fifteen and sixteen Chinese characters: 30 and 32 GBK bytes (45 and 48 UTF-8 bytes).
const std::string kPassword30 = "中文密码中文密码中文密码中文密";
const std::string kPassword32 = kPassword30 + "码";
// Digests computed once with Python: hashlib.md5(text.encode('gbk')).hexdigest().
const std::string kPassword30Digest = "70f11c116645b08a80f4b9bf49e76b81";
// Used only by the login cases: the save refuses this password for its length and never digests
// it.
const std::string kPassword32Digest = "ea2f94692e2e40d621a7885977929e5b";

struct SaveCase {
  const char* label;
  std::string name;
  std::string typed_password;  // empty: the stored digest stays
  std::string local_ip;
  std::string message;
  // What setup.usr_passwd holds after the check: the new digest if a typed password was accepted,
  // the typed text if it was refused, or the stored digest if none was typed.
  std::string passwd_after;
};

class GbkSaveChecks : public ::testing::TestWithParam<SaveCase> {};

TEST_P(GbkSaveChecks, RefusesWhatGbkLacksAndCountsGbkBytes) {
  const SaveCase& c = GetParam();
  AppConfig setup = test::ValidAccountRecord();
  AppConfig running;
  setup.usr_name = c.name;
  setup.local_ip = c.local_ip;
  // The edit flag is set in the running record, not in the one being saved. It marks usr_passwd as
  // typed text that still has to be checked and digested.
  if (!c.typed_password.empty()) {
    setup.usr_passwd = c.typed_password;
    running.passwd_edited = 1;
  }
  EXPECT_EQ(CheckSettingsForSave(setup, running).message, c.message);
  // The check works on setup in place, so the password field is compared as well as the message.
  EXPECT_EQ(setup.usr_passwd, c.passwd_after);
}

const std::string kNameCharacter = "账号名不能包含表情符号等特殊字符!";
const std::string kPasswordCharacter = "账号密码不能包含表情符号等特殊字符!";

// Eight Chinese characters make 16 GBK bytes and just fit the name limit, while nine make 18 and
// fail on length. For passwords the limit is 30 bytes: fifteen characters are digested, sixteen
// are refused and stay as typed.
INSTANTIATE_TEST_SUITE_P(
    Table, GbkSaveChecks,
    ::testing::Values(
        SaveCase{"name_emoji", "ab" + kEmoji, "", "127.0.0.1", kNameCharacter, test::kSecretDigest},
        // 16 GBK bytes pass the length check (48 UTF-8 bytes would not) and meet the ASCII one.
        SaveCase{"name_16_gbk_bytes", "张三李四王五赵六", "", "127.0.0.1", "账号名不能输入中文!",
                 test::kSecretDigest},
        SaveCase{"name_18_gbk_bytes", "张三李四王五赵六钱", "", "127.0.0.1",
                 "账号名输入长度不能大于16个字母!", test::kSecretDigest},
        SaveCase{"password_emoji", "alice", "pw" + kEmoji, "127.0.0.1", kPasswordCharacter,
                 "pw" + kEmoji},
        SaveCase{"password_30_gbk_bytes", "alice", kPassword30, "127.0.0.1", "", kPassword30Digest},
        SaveCase{"password_32_gbk_bytes", "alice", kPassword32, "127.0.0.1",
                 "账号密码长度不能超过30个字母!", kPassword32},
        SaveCase{"address_emoji", "alice", "", kEmoji, "绑定本地地址设置不合法!",
                 test::kSecretDigest}),
    [](const auto& test_case) { return std::string(test_case.param.label); });

// Each row fills either message or digest, never both.
struct LoginCase {
  const char* label;
  std::string account;
  std::string password;
  std::string message;  // empty: accepted with `digest`
  std::string digest;
};

class GbkLoginChecks : public ::testing::TestWithParam<LoginCase> {};

TEST_P(GbkLoginChecks, RefusesWhatGbkLacksAndDigestsGbkBytes) {
  const LoginCase& c = GetParam();
  const LoginCheck check = CheckLogin(c.account, c.password);
  EXPECT_EQ(check.message, c.message);
  if (c.message.empty()) {
    // Ends the test here if nothing was accepted, before the next line dereferences the optional.
    ASSERT_TRUE(check.accepted.has_value());
    EXPECT_EQ(check.accepted->password_md5(), c.digest);
  } else {
    EXPECT_FALSE(check.accepted.has_value());
  }
}

// The login allows 32 GBK bytes where the save allows 30, so kPassword32 is accepted here although
// the save refuses it. One more Chinese character makes 34 and is refused.
INSTANTIATE_TEST_SUITE_P(
    Table, GbkLoginChecks,
    ::testing::Values(
        LoginCase{"chinese_password", "alice", "密码", "", "d2f0a637706a4ff67f6a21ed070aa25c"},
        LoginCase{"password_32_gbk_bytes", "alice", kPassword32, "", kPassword32Digest},
        LoginCase{"password_34_gbk_bytes", "alice", kPassword32 + "中", "密码长度不能超过32个字母!",
                  ""},
        LoginCase{"password_emoji", "alice", kEmoji, "密码不能包含表情符号等特殊字符!", ""},
        LoginCase{"account_emoji", kEmoji, "pw", kNameCharacter, ""}),
    [](const auto& test_case) { return std::string(test_case.param.label); });

}  // namespace
}  // namespace halyard
