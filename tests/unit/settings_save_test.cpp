/*
 * Runs the checks made on a settings record before it is stored, then the saving and opening of
 * settings against files in a temporary folder. Two records take part: the setup record holds what
 * is to be saved, and the running record carries passwd_edited, which tells whether the setup
 * password is typed text or already a digest. The table cases edit both records, call
 * CheckSettingsForSave and look at the message and at what became of the password. The fixture
 * cases go through SaveSettings or OpenSettings and compare the result, the file read back and the
 * server entry that was looked up.
 */
#include "control/forms/settings_save.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "settings/config_store.h"
#include "settings/server_file.h"
#include "support/config_fixture.h"
#include "support/temp_folder.h"

namespace halyard {
namespace {

// The digest that ValidSetup() already carries, so a case that expects it afterwards shows that
// the password was left alone.
const std::string kDigest = test::kSecretDigest;
const std::string kTypedDigest = "e10adc3949ba59abbe56e057f20f883e";  // MD5("123456")
// Success text that also asks for a restart. A save that needs no restart returns no message at
// all, so this text tells the two kinds of successful save apart.
const std::string kSaved = "保存配置信息成功，重启代理客户端即可生效!";

AppConfig ValidSetup() { return test::ValidAccountRecord(); }

// ---- the checks, in their order ----

struct SaveCheckCase {
  // Becomes the last part of the test's name, so it has to be unique in the table and made of
  // letters, digits and underscores.
  const char* label;
  // Turns the valid starting records into the case's input; it gets both because a typed password
  // touches both.
  std::function<void(AppConfig& setup, AppConfig& running)> edit;
  std::string message;          // empty: every check passes
  std::string passwd_after;     // usr_passwd of the setup record afterwards
  // Goes back to 0 once the typed text has been replaced by its digest, and stays 1 where that
  // step was not reached or the password was emptied instead.
  int passwd_edited_after = 0;  // of the running record
};

class SettingsSaveChecks : public ::testing::TestWithParam<SaveCheckCase> {};

// Starts from a valid setup record and a default running record, so whatever the case's edit
// changes is the sole reason for a message.
TEST_P(SettingsSaveChecks, FirstFailingCheckGivesItsMessage) {
  AppConfig setup = ValidSetup();
  AppConfig running;
  GetParam().edit(setup, running);
  // The call works on the records themselves, hashing or emptying the password, so the two
  // comparisons below must come after it.
  EXPECT_EQ(CheckSettingsForSave(setup, running).message, GetParam().message);
  EXPECT_EQ(setup.usr_passwd, GetParam().passwd_after);
  EXPECT_EQ(running.passwd_edited, GetParam().passwd_edited_after);
}

// The texts are compared in full, so a change of wording in the checks has to be made here too.
// The limits they name are inclusive: port 65535, a name of 16 letters and a password of 30 pass,
// while 65536, 17 and 31 are refused.
const std::string kHttpPort = "HTTP端口号必须在1～65535之间!";
const std::string kSocksPort = "SOCKS端口号必须在1～65535之间!";
const std::string kEmptyName = "账号名不能为空!";
const std::string kLongName = "账号名输入长度不能大于16个字母!";
const std::string kChineseName = "账号名不能输入中文!";
const std::string kEmptyPassword = "账号密码不能为空!";
const std::string kLongPassword = "账号密码长度不能超过30个字母!";
const std::string kBadAddress = "绑定本地地址设置不合法!";

// Does what typing into the password field amounts to: plain text in the setup record and the mark
// in the running one. Without the mark the text would be taken for a stored digest and kept as it
// is.
void TypePassword(AppConfig& setup, AppConfig& running, const std::string& typed) {
  setup.usr_passwd = typed;
  running.passwd_edited = 1;
}

// Cases with one wrong value pin the limits; cases with two pin the order, which is HTTP port,
// SOCKS port, name, password, address. An HTTP port of 0 passes because it means off, while
// negative values and those above 65535 are refused.
INSTANTIATE_TEST_SUITE_P(
    Table, SettingsSaveChecks,
    ::
        testing::Values(SaveCheckCase{"valid", [](AppConfig&, AppConfig&) {}, "", kDigest},
                        SaveCheckCase{"http_letter",
                                      [](AppConfig& s, AppConfig&) { s.local_http_port = -1; },
                                      kHttpPort, kDigest},
                        SaveCheckCase{"http_minus_5",
                                      [](AppConfig& s, AppConfig&) { s.local_http_port = -5; },
                                      kHttpPort, kDigest},
                        SaveCheckCase{"http_65535",
                                      [](AppConfig& s, AppConfig&) { s.local_http_port = 65535; },
                                      "", kDigest},
                        SaveCheckCase{"http_65536",
                                      [](AppConfig& s, AppConfig&) { s.local_http_port = 65536; },
                                      kHttpPort, kDigest},
                        SaveCheckCase{"http_empty_is_off",
                                      [](AppConfig& s, AppConfig&) { s.local_http_port = 0; }, "",
                                      kDigest},
                        SaveCheckCase{"socks_minus_1",
                                      [](AppConfig& s, AppConfig&) { s.local_socks_port = -1; },
                                      kSocksPort, kDigest},
                        SaveCheckCase{"socks_65536",
                                      [](AppConfig& s, AppConfig&) { s.local_socks_port = 65536; },
                                      kSocksPort, kDigest},
                        SaveCheckCase{"http_reported_before_socks",
                                      [](AppConfig& s, AppConfig&) {
                                        // Both ports are wrong and the HTTP message alone comes
                                        // back, so checking stops at the first failure.
                                        s.local_http_port = -1;
                                        s.local_socks_port = -1;
                                      },
                                      kHttpPort, kDigest},
                        SaveCheckCase{"name_empty",
                                      [](AppConfig& s, AppConfig&) { s.usr_name.clear(); },
                                      kEmptyName, kDigest},
                        SaveCheckCase{"name_16",
                                      [](AppConfig& s, AppConfig&) { s.usr_name.assign(16, 'n'); },
                                      "", kDigest},
                        SaveCheckCase{"name_17",
                                      [](AppConfig& s, AppConfig&) { s.usr_name.assign(17, 'n'); },
                                      kLongName, kDigest},
                        SaveCheckCase{"name_chinese",
                                      [](AppConfig& s, AppConfig&) { s.usr_name = "张三"; },
                                      kChineseName, kDigest},
                        SaveCheckCase{"name_with_inner_space",
                                      [](AppConfig& s, AppConfig&) { s.usr_name = "a b"; }, "",
                                      kDigest},
                        SaveCheckCase{"name_checked_before_password",
                                      [](AppConfig& s, AppConfig& r) {
                                        // The empty password would fail as well, but the name
                                        // stops the checks first; the mark therefore stays at 1.
                                        s.usr_name.clear();
                                        TypePassword(s, r, "");
                                      },
                                      kEmptyName, "", 1},
                        SaveCheckCase{
                            "typed_password_hashed",
                            [](AppConfig& s, AppConfig& r) { TypePassword(s, r, "123456"); }, "",
                            kTypedDigest, 0},
                        SaveCheckCase{"typed_password_empty",
                                      [](AppConfig& s, AppConfig& r) { TypePassword(s, r, ""); },
                                      kEmptyPassword, "", 1},
                        SaveCheckCase{"typed_password_30",
                                      [](AppConfig& s, AppConfig& r) {
                                        // Thirty letters is the longest password accepted: the
                                        // digest replaces the text and the mark drops to 0.
                                        TypePassword(s, r, std::string(30, 'p'));
                                      },
                                      "", "81926f7d75d064edafb0924841e8f2f1", 0},
                        SaveCheckCase{"typed_password_31",
                                      [](AppConfig& s, AppConfig& r) {
                                        // One letter over the limit: the record still holds the
                                        // plain text and the mark stays at 1, so a corrected retry
                                        // is hashed as usual.
                                        TypePassword(s, r, std::string(31, 'p'));
                                      },
                                      kLongPassword, std::string(31, 'p'), 1},
                        SaveCheckCase{"not_remembered_is_emptied",
                                      [](AppConfig& s, AppConfig& r) {
                                        // With remembering switched off the typed text is dropped
                                        // rather than hashed. The mark stays at 1, unlike after
                                        // hashing.
                                        s.save_usr_passwd = 0;
                                        TypePassword(s, r, "123456");
                                      },
                                      "", "", 1},
                        SaveCheckCase{"address_empty",
                                      [](AppConfig& s, AppConfig&) { s.local_ip.clear(); },
                                      kBadAddress, kDigest},
                        SaveCheckCase{"address_blank",
                                      [](AppConfig& s, AppConfig&) { s.local_ip = " \t "; },
                                      kBadAddress, kDigest},
                        // Steps before the failing check stay done: the typed password is already a
                        // digest.
                        SaveCheckCase{"address_fails_after_hashing",
                                      [](AppConfig& s, AppConfig& r) {
                                        // The mark is 0 afterwards, so a second attempt with a
                                        // corrected address takes the digest as it stands and does
                                        // not hash it again.
                                        TypePassword(s, r, "123456");
                                        s.local_ip.clear();
                                      },
                                      kBadAddress, kTypedDigest, 0}),
    [](const auto& test_case) { return std::string(test_case.param.label); });

// The blanks go from both ends of the setup record's own field, so the trimmed address is what a
// save would store. It shares its suite name with the table, whose cases run under the prefix
// "Table/".
TEST(SettingsSaveChecks, LocalAddressIsTrimmedInPlace) {
  AppConfig setup = ValidSetup();
  AppConfig running;
  setup.local_ip = "  192.168.1.5 \t";
  EXPECT_EQ(CheckSettingsForSave(setup, running).message, "");
  EXPECT_EQ(setup.local_ip, "192.168.1.5");
}

// ---- opening and saving with the files ----

class SettingsFilesTest : public ::testing::Test {
 protected:
  // Gives the tests servers with the ids 1 and 2; an id outside these leads to the fallback. The
  // members below are already set up when this body runs.
  SettingsFilesTest() {
    WriteServerFile("1 srv1 first 10.0.0.1 9000|9001;2 srv2 second 10.0.0.2 9100|9101;");
  }

  // Replaces the whole server list. The fatal assertion needs a function returning void, which a
  // constructor is not; when it fails it leaves this helper alone and the test goes on.
  void WriteServerFile(const std::string& text) {
    ASSERT_TRUE(ServerFile().WriteListText(files.server_path, text));
  }

  // Reads the stored record afresh from disk, so the comparisons do not depend on what is in
  // memory. It uses EXPECT because a fatal assertion cannot stand in a function that returns a
  // value.
  AppConfig FromFile() {
    AppConfig record;
    EXPECT_TRUE(ConfigStore().ReadConfig(files.config_path, record));
    return record;
  }

  // Declared first because key_home and files take its path while they are initialised; members
  // are destroyed in reverse, so the folder goes last.
  test::TempFolder folder;
  // Keeps code that follows XDG_CONFIG_HOME inside the temporary folder instead of the home of
  // whoever runs the tests.
  test::ScopedEnv key_home{"XDG_CONFIG_HOME", folder.path().string()};
  ClientFiles files = ClientFilesIn(folder.path().string());
  AppConfig running;
  // Receives the entry of the selected server from SaveSettings and OpenSettings.
  ServerEntry current;
};

// Id 2 is in the server file, so the lookup ends at srv2 rather than at the first entry. The typed
// text reaches the file as its digest, and the mark in the running record is cleared.
TEST_F(SettingsFilesTest, SavedSettingsAreWrittenAndTheChosenServerIsLookedUpAgain) {
  AppConfig setup = ValidSetup();
  setup.cur_server_id = 2;
  TypePassword(setup, running, "123456");

  const SettingsSaveResult result = SaveSettings(setup, running, files, current);

  EXPECT_TRUE(result.closes);
  EXPECT_EQ(result.messages, std::vector<std::string>{kSaved});
  const AppConfig written = FromFile();
  EXPECT_EQ(written.usr_name, "alice");
  EXPECT_EQ(written.usr_passwd, kTypedDigest);
  EXPECT_EQ(written.cur_server_id, 2);
  EXPECT_EQ(current.name, "srv2");
  EXPECT_EQ(running.passwd_edited, 0);
}

// Ids 1 and 2 exist, 9 does not: current becomes srv1 and the file ends up with cur_server_id 1,
// while name and password come from the setup record. The fallback adds no message of its own.
TEST_F(SettingsFilesTest, ASavedServerTheFileLacksFallsBackToTheFirstAndKeepsTheSavedSettings) {
  AppConfig setup = ValidSetup();
  setup.cur_server_id = 9;
  running.usr_name = "someone else";  // what the running client holds must not reach the file
  running.usr_passwd = kTypedDigest;
  running.cur_server_id = 9;

  const SettingsSaveResult result = SaveSettings(setup, running, files, current);

  EXPECT_EQ(result.messages, std::vector<std::string>{kSaved});
  const AppConfig written = FromFile();
  EXPECT_EQ(written.usr_name, "alice");
  EXPECT_EQ(written.usr_passwd, kDigest);
  EXPECT_EQ(written.cur_server_id, 1);
  EXPECT_EQ(current.name, "srv1");
}

TEST_F(SettingsFilesTest, OnlyWhatALoginUsesAsksForARestart) {
  AppConfig setup = ValidSetup();
  ASSERT_EQ(SaveSettings(setup, running, files, current).messages,
            std::vector<std::string>{kSaved});  // no file before: everything is new
  // Each row changes one setting and says whether the restart text is expected for it.
  struct Case {
    const char* label;
    // A plain function pointer is enough, since the lambdas in the rows capture nothing.
    void (*edit)(AppConfig&);
    bool restart;
  };
  for (const Case& c : {
           Case{"system proxy", [](AppConfig& s) { s.system_proxy = 1; }, false},
           Case{"start minimised", [](AppConfig& s) { s.start_mini = 1; }, false},
           Case{"reconnection", [](AppConfig& s) { s.auto_conn = 0; }, false},
           Case{"http port", [](AppConfig& s) { s.local_http_port = 8181; }, true},
           Case{"socks port", [](AppConfig& s) { s.local_socks_port = 1181; }, true},
           Case{"server", [](AppConfig& s) { s.cur_server_id = 2; }, true},
           Case{"account", [](AppConfig& s) { s.usr_name = "bob"; }, true},
       }) {
    // Starting from the file makes the previous save the basis, so one setting changes per round
    // and the edits add up: by the account row the file holds HTTP port 8181 and server 2.
    AppConfig changed = FromFile();
    c.edit(changed);
    const SettingsSaveResult result = SaveSettings(changed, running, files, current);
    // An empty message list is still a success, so the dialog closes without a word.
    EXPECT_TRUE(result.closes) << c.label;
    EXPECT_EQ(result.messages,
              c.restart ? std::vector<std::string>{kSaved} : std::vector<std::string>{})
        << c.label;
  }
}

// problem_field tells the dialog which input is to blame, here the account name, next to the
// message for the user.
TEST_F(SettingsFilesTest, AFailingCheckNamesItsField) {
  AppConfig setup = ValidSetup();
  setup.usr_name.clear();
  const SettingsSaveResult result = SaveSettings(setup, running, files, current);
  EXPECT_FALSE(result.closes);
  EXPECT_EQ(result.messages, std::vector<std::string>{kEmptyName});
  EXPECT_EQ(result.problem_field, SettingsField::kAccount);
}

// Leaving the password unremembered is no failed check: the save goes through and the file gets an
// empty password.
TEST_F(SettingsFilesTest, NotRememberedPasswordIsSavedEmpty) {
  AppConfig setup = ValidSetup();
  setup.save_usr_passwd = 0;
  ASSERT_TRUE(SaveSettings(setup, running, files, current).closes);
  EXPECT_EQ(FromFile().usr_passwd, "");
}

// passwd_edited is still 0 here, so the digest passes through without being hashed a second time.
TEST_F(SettingsFilesTest, UntouchedPasswordKeepsTheStoredDigest) {
  AppConfig setup = ValidSetup();
  ASSERT_TRUE(SaveSettings(setup, running, files, current).closes);
  EXPECT_EQ(FromFile().usr_passwd, kDigest);
}

// The checks come before the write. The folder held no config file yet, so its absence afterwards
// proves that nothing was written.
TEST_F(SettingsFilesTest, RefusedSaveStaysOpenAndWritesNothing) {
  AppConfig setup = ValidSetup();
  setup.local_http_port = 65536;
  const SettingsSaveResult result = SaveSettings(setup, running, files, current);
  EXPECT_FALSE(result.closes);
  EXPECT_EQ(result.messages, std::vector<std::string>{kHttpPort});
  EXPECT_FALSE(std::filesystem::exists(files.config_path));
}

// The folder is never created, so the write has to fail. Unlike a failed check this closes the
// dialog, and the single message shows that the success text is withheld.
TEST_F(SettingsFilesTest, AFileThatCannotBeWrittenIsReportedAndTheDialogCloses) {
  const ClientFiles unwritable = ClientFilesIn(folder.File("missing-folder"));
  AppConfig setup = ValidSetup();
  const SettingsSaveResult result = SaveSettings(setup, running, unwritable, current);
  EXPECT_TRUE(result.closes);
  EXPECT_EQ(result.messages, std::vector<std::string>{"保存配置信息失败!"});
}

// Overwrites the list from the constructor with text that holds no record. The lookup failure does
// not undo the save, so both messages come back, and their order counts in the comparison.
TEST_F(SettingsFilesTest, AServerFileWithoutRecordsIsReportedBeforeTheSuccess) {
  WriteServerFile("no record here");
  AppConfig setup = ValidSetup();
  const SettingsSaveResult result = SaveSettings(setup, running, files, current);
  EXPECT_TRUE(result.closes);
  EXPECT_EQ(result.messages, (std::vector<std::string>{"刷新配置文件失败!", kSaved}));
}

// The mark left by the cancelled edit would make the next save hash the loaded digest again,
// giving a digest of a digest. Opening, then saving without typing, must bring back the same
// value.
TEST_F(SettingsFilesTest, OpeningAfterACancelledEditDoesNotHashTheStoredDigestAgain) {
  AppConfig stored = ValidSetup();
  ASSERT_TRUE(ConfigStore().WriteConfig(files.config_path, stored));
  running.passwd_edited = 1;  // typed into the password field, then cancelled

  AppConfig setup;
  EXPECT_TRUE(OpenSettings(setup, running, files, current).empty());
  EXPECT_EQ(setup.usr_passwd, kDigest);
  EXPECT_EQ(current.name, "srv1");
  ASSERT_TRUE(SaveSettings(setup, running, files, current).closes);
  EXPECT_EQ(FromFile().usr_passwd, kDigest);
}

TEST_F(SettingsFilesTest, OpeningReportsWhatCannotBeReadAndStillOpens) {
  AppConfig setup;
  // Set to the opposite of the preset, so that the 1 found below can only come from OpenSettings.
  setup.auto_conn = 0;
  const std::vector<std::string> messages =
      OpenSettings(setup, running, ClientFilesIn(folder.File("missing-folder")), current);
  EXPECT_EQ(messages, std::vector<std::string>{"读取配置文件失败!"});
  EXPECT_EQ(setup.auto_conn, 1);  // the dialog's preset stays

  // This folder exists but no config file was written to it, so reading fails again; the server
  // file without records adds no second message.
  WriteServerFile("no record here");
  EXPECT_EQ(OpenSettings(setup, running, files, current),
            std::vector<std::string>{"读取配置文件失败!"});
}

}  // namespace
}  // namespace halyard
