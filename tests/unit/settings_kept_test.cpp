// config.ini is written behind the user's back in two places, the list download's date and
// the start's fallback to the first server; neither may replace what the user keeps there,
// nor store a password that was typed at the login prompt only.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>

#include "control/client_startup.h"
#include "control/forms/login_checks.h"
#include "control/state/service_control.h"
#include "control/state/service_owner.h"
#include "platform/event_loop.h"
#include "settings/config_store.h"
#include "settings/server_file.h"
#include "support/config_fixture.h"
#include "support/loopback.h"
#include "support/quiet_view.h"
#include "support/temp_folder.h"
#include "tunnel/server_list_thread.h"

namespace halyard {
namespace {

using test::ReadWholeFile;

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A running record that differs from the file in every value the date write could take.
AppConfig RunningRecord() {
  AppConfig running = test::ValidAccountRecord();
  running.usr_name = "typed";
  running.usr_passwd = test::kSecretDigest;  // from the login prompt
  running.save_usr_passwd = 0;
  running.local_http_port = 8080;
  running.cur_server_id = 1;
  return running;
}

struct DateCase {
  const char* name;
  std::optional<std::string> before;  // nothing: no file
  std::string after;                  // empty: a fresh file, looked at through ReadConfig
};

// Hand-edited: LF line ends, spacing, a key the client does not know, values the user chose.
const std::string kHandEdited =
    "cur_server_id 3\nusr_name  carol\nusr_passwd \nsave_usr_passwd 0\n"
    "local_http_port 3128\nget_srv_date 2010-01-01\nmy_note keep\nauto_conn 0";

const DateCase kDateCases[] = {
    {"OnlyTheDateLineChanges", kHandEdited,
     "cur_server_id 3\nusr_name  carol\nusr_passwd \nsave_usr_passwd 0\n"
     "local_http_port 3128\nget_srv_date 2026-12-15\nmy_note keep\nauto_conn 0"},
    {"AMissingDateLineIsAdded", "usr_name carol\r\nauto_conn 0",
     "usr_name carol\r\nauto_conn 0\r\nget_srv_date 2026-12-15\r\n"},
    {"EveryDateLineChanges", "get_srv_date 1\r\n get_srv_date 2 \r\n",
     "get_srv_date 2026-12-15\r\n get_srv_date 2026-12-15 \r\n"},
    {"AMissingFileIsWrittenFresh", std::nullopt, ""},
};

class ListDateWrite : public ::testing::TestWithParam<DateCase> {};

TEST_P(ListDateWrite, KeepsEverythingButTheDate) {
  const DateCase& c = GetParam();
  test::TempFolder folder;
  test::ScopedEnv key_home("XDG_CONFIG_HOME", folder.path().string());
  const std::string path = folder.File("config.ini");
  if (c.before) WriteText(path, *c.before);
  AppConfig setup;
  AppConfig running = RunningRecord();

  RecordServerListDate("2026-12-15", setup, running, path);

  EXPECT_EQ(setup.get_srv_date, "2026-12-15");
  EXPECT_EQ(running.get_srv_date, "2026-12-15");
  if (!c.after.empty()) {
    EXPECT_EQ(ReadWholeFile(path), c.after);
    return;
  }
  AppConfig stored;
  ASSERT_TRUE(ConfigStore().ReadConfig(path, stored));
  EXPECT_EQ(stored.get_srv_date, "2026-12-15");
  EXPECT_EQ(stored.usr_passwd, "");  // fresh, not the running record
  EXPECT_EQ(stored.usr_name, "");
}

INSTANTIATE_TEST_SUITE_P(Cases, ListDateWrite, ::testing::ValuesIn(kDateCases),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

// Answers the login prompt with bob / "secret" and shows nothing.
class PromptAnsweringView final : public test::QuietView {
 public:
  LoginAnswer PromptLogin(const std::string&) override {
    ++prompts;
    return LoginAnswer{LoginAnswer::Kind::kConfirmed, CheckLogin("bob", "secret").accepted};
  }

  int prompts = 0;
};

TEST(PromptedPassword, IsNeverStoredWhenThePasswordIsNotRemembered) {
  test::TempFolder folder;
  test::ScopedEnv key_home("XDG_CONFIG_HOME", folder.path().string());
  const ClientFiles files = ClientFilesIn(folder.path().string());
  AppConfig record = test::ValidAccountRecord();
  record.save_usr_passwd = 0;
  record.usr_passwd.clear();
  record.cur_server_id = 7;  // not in server.dat: each start falls back and writes the record
  ASSERT_TRUE(ConfigStore().WriteConfig(files.config_path, record));
  // A server where nothing listens; each start is stopped right after its prompt.
  ASSERT_TRUE(ServerFile().WriteListText(
      files.server_path,
      "1 s1 first 127.0.0.1 " + std::to_string(test::FreeLoopbackPort()) + "|;"));

  EventLoop loop;
  PromptAnsweringView view;
  AppConfig running;
  ServiceOwner owner(running);
  ServiceControl control(view, loop, owner.parts(), files, running);
  control.Initialize();
  control.StartProxyService();
  control.StopProxyService();
  ASSERT_EQ(view.prompts, 1);
  ASSERT_EQ(running.usr_passwd, test::kSecretDigest);  // for that start

  AppConfig stored;
  const auto stored_password = [&] {
    stored = AppConfig{};
    EXPECT_TRUE(ConfigStore().ReadConfig(files.config_path, stored));
    return stored.usr_passwd;
  };
  RecordServerListDate("2026-12-15", SetupConfig(), running, files.config_path);
  EXPECT_EQ(stored_password(), "") << "stored by the list date";

  record.cur_server_id = 7;  // chosen again on disk: the next start falls back and writes
  ASSERT_TRUE(ConfigStore().WriteConfig(files.config_path, record));
  control.StartProxyService();
  control.StopProxyService();
  EXPECT_EQ(view.prompts, 2);
  EXPECT_EQ(stored_password(), "") << "stored by the start's fallback";
  EXPECT_EQ(stored.usr_name, "alice");
  EXPECT_EQ(stored.cur_server_id, 1);
}

}  // namespace
}  // namespace halyard
