/*
 * Drives the service controller from start-up to exit with doubles in place of the view, the
 * session and the two listeners, and checks what each was told. Start, stop and exit are called
 * directly, while the session's results go in as events through Deliver, which keeps the fake
 * session's idle flag in step. Reconnecting, blinking and the exit delay are observed by running
 * the event loop with periods of tens of milliseconds. The doubles record calls in public fields,
 * and the view and the session share a journal that shows their order. The last test puts the real
 * session and listeners behind their adapters.
 */
#include "control/state/service_control.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "control/state/service_listener_port.h"
#include "control/state/session_client_port.h"
#include "control/state/session_tunnel.h"
#include "platform/event_loop.h"
#include "platform/net.h"
#include "platform/service_event.h"
#include "settings/config_store.h"
#include "settings/server_file.h"
#include "support/config_fixture.h"
#include "support/loopback.h"
#include "support/temp_folder.h"
#include "tunnel/timings.h"

namespace halyard {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The digest expected for the typed password "secret", and the one a start with the default record
// hands to the session.
const std::string kDigest = test::kSecretDigest;
// The status texts begin with two spaces and are compared whole, so the spaces count.
const std::string kStopped = "  服务停止";
const std::string kStarting = "  服务正在启动...";
const std::string kStopping = "  服务正在停止...";
const std::string kRunningAlice = "  服务启动,登录账号:alice";
const std::string kStoppedTip = "青岚代理软件(Halyard)\n服务停止";
const std::string kRunningTipAlice = "青岚代理软件(Halyard)\n服务启动,登录账号:alice";
const std::string kNetworkFailed = "网络服务启动失败!请检查您的网络设置是否正确";
const std::string kUpdateAdvised = "本软件有新版本，为了让您更好的使用，请尽快更新至最新版本!";
const std::string kWrongPassword = "用户口令错误!";
const std::string kConfigReadFailed = "读取配置文件失败!";
const std::string kNoServerList =
    "没有可用的代理服务器!请在设置的\"选择代理服务器\"页填写列表服务器的地址和端口，"
    "再点\"获取最新代理服务器\"";

constexpr TrayImage kRunningTray = TrayImage::kRunning;
constexpr TrayImage kStoppedTray = TrayImage::kStopped;

// 10.0.0.1 in network byte order.
const std::uint32_t kServerOneIp = 0x0100000Au;

// Keeps only the latest value of what is replaced on screen, such as the status, the buttons and
// the tray tip, but the full list of images, messages, notices and log lines, so that tests can
// check order and number.
class RecordingView : public ServiceView {
 public:
  explicit RecordingView(std::vector<std::string>& journal) : journal_(journal) {}

  void SetStatusText(const std::string& text) override {
    ++calls;
    status = text;
  }
  void SetStartStopEnabled(bool start, bool stop) override {
    ++calls;
    start_enabled = start;
    stop_enabled = stop;
  }
  // Each image is kept but only the last tip. The blink tests need the sequence of images, and the
  // tip is meant to stay the same through it.
  void SetTrayState(TrayImage image, const std::string& tip) override {
    ++calls;
    tray_images.push_back(image);
    tray_tip = tip;
  }
  void ShowMessage(const std::string& text) override {
    ++calls;
    messages.push_back(text);
    // Also goes into the shared journal, so a test that compares the whole journal fails on an
    // unexpected message box.
    journal_.push_back("message");
  }
  void ShowNotice(const std::string& title, const std::string& body) override {
    ++calls;
    notices.emplace_back(title, body);
  }
  void AppendRunLog(const std::string& line) override {
    ++calls;
    run_log.push_back(line);
  }
  void ShowAccountInfo(const std::vector<std::string>& lines) override {
    ++calls;
    account_info = lines;
  }
  // Answers at once with what the test put into login_answer and notes the account name that was
  // offered.
  LoginAnswer PromptLogin(const std::string& account) override {
    ++calls;
    prompted_with.push_back(account);
    return login_answer;
  }
  void ResetConnectionPage() override { ++calls; }
  // Does not raise the call count, and neither do the two desktop notice methods below.
  void ShowAccountEnd(const std::string& line) override { account_end = line; }
  bool ShowsDesktopNotices() const override { return on_desktop; }
  void ShowDesktopNotice(const std::string& title, const std::string& body) override {
    desktop_notices.emplace_back(title, body);
  }
  void ShowServerSettings() override {
    ++calls;
    ++server_settings_shown;
  }

  // Empty until a first image was shown. An empty optional equals no image, so a comparison then
  // fails instead of reading from an empty vector.
  std::optional<TrayImage> last_tray_image() const {
    if (tray_images.empty()) return std::nullopt;
    return tray_images.back();
  }

  // Lets a test show that an event left the view alone: equal counts before and after mean that
  // none of the counted methods ran.
  int calls = 0;
  std::string status;
  bool start_enabled = false;
  bool stop_enabled = false;
  std::vector<TrayImage> tray_images;
  std::string tray_tip;
  std::vector<std::string> messages;
  std::vector<std::pair<std::string, std::string>> notices;
  std::vector<std::string> run_log;
  std::vector<std::string> account_info;
  std::vector<std::string> prompted_with;
  int server_settings_shown = 0;
  LoginAnswer login_answer;
  std::string account_end;
  bool on_desktop = false;
  std::vector<std::pair<std::string, std::string>> desktop_notices;

 private:
  std::vector<std::string>& journal_;
};

// Stores what it is given and never changes its idle flag by itself. Deliver or the test does
// that, as the real session's progress would.
class FakeSession : public SessionPort {
 public:
  explicit FakeSession(std::vector<std::string>& journal) : journal_(journal) {}

  bool IsIdle() const override { return idle; }
  void Configure(std::uint32_t server_ip, std::uint16_t server_port, EventTarget* owner,
                 const std::string& user_name, const std::string& password_md5,
                 const std::string& server_name) override {
    ++configures;
    ip = server_ip;
    port = server_port;
    report_target = owner;
    user = user_name;
    md5 = password_md5;
    server = server_name;
  }
  bool Start() override {
    // Attempts are counted even when the start is set to fail.
    ++starts;
    return start_succeeds;
  }
  bool CancelLogin() override { return true; }
  void Logout() override {
    // Only recorded. The session stays as it is until the test delivers LoggedOut.
    ++logouts;
    journal_.push_back("logout");
  }
  void AddRunningListener(RunningListener& listener) override { registered.push_back(&listener); }
  bool CheckSession() override {
    ++checks;
    return !idle;
  }
  bool EndedByCheck() const override { return ended_by_check; }

  // True at first, because a start is refused while the session is not idle.
  bool idle = true;
  int checks = 0;
  // Set by a test to say that the loss it delivers next was found by the controller's own check.
  bool ended_by_check = false;
  bool start_succeeds = true;
  int configures = 0;
  int starts = 0;
  int logouts = 0;
  std::uint32_t ip = 0;
  std::uint16_t port = 0;
  EventTarget* report_target = nullptr;
  std::string user;
  std::string md5;
  std::string server;
  std::vector<RunningListener*> registered;

 private:
  std::vector<std::string>& journal_;
};

// Is both the port and the listener behind it, so tests can compare the pointers registered with
// the session with &http and &socks.
class FakeListener : public ListenerPort, public RunningListener {
 public:
  bool Start(ServiceKind kind, std::uint16_t port, EventTarget* owner) override {
    // Recorded before the result is returned, so a refused start still shows that the listener was
    // tried.
    started.emplace_back(kind, port);
    report_target = owner;
    return start_succeeds;
  }
  void Stop() override { ++stops; }
  // True from the first Stop on. A later Start does not reset it.
  bool IsStopped() const override { return stops > 0; }
  RunningListener& running_listener() override { return *this; }
  void UpdateRouting(EventTarget* owner) override {
    ++routing_updates;
    report_target = owner;
  }

  bool start_succeeds = true;
  int routing_updates = 0;
  std::vector<std::pair<ServiceKind, std::uint16_t>> started;
  EventTarget* report_target = nullptr;
  int stops = 0;
};

// A record that passes all the start checks: account alice, server 1, local ports 8080 and 1080.
// Tests change single fields of it.
AppConfig DefaultRecord() { return test::ValidAccountRecord(); }

class ServiceControlTest : public ::testing::Test {
 protected:
  // Leaves the controller built but not initialized, so a test can still change the files, the
  // timings or the doubles before it calls Initialize.
  ServiceControlTest() {
    Timings timings;
    timings.reconnect_period = kReconnectPeriod;
    timings.blink_period = kBlinkPeriod;
    timings.exit_delay = kExitDelay;
    SetTimings(timings);
    WriteConfigFile(DefaultRecord());
    // A start takes the first port of the chosen server, so server 1 gives 9000. Server 2 begins
    // with port 0, which makes a start with it fail the check.
    WriteServerFile("1 srv1 first 10.0.0.1 9000|9001;2 srv2 second 10.0.0.2 0|9002;");
    MakeControl(files);
  }
  ~ServiceControlTest() override {
    // The controller is gone before the default timings return and before the doubles it refers to
    // are destroyed.
    control.reset();
    SetTimings(Timings{});
  }

  // Only the controller is replaced. The view and the other doubles keep what they recorded, so
  // clear what the next checks compare.
  void MakeControl(const ClientFiles& control_files) {
    control.reset();
    control.emplace(view, loop, ServiceParts{session, http, socks}, control_files, running);
  }

  void WriteConfigFile(AppConfig record) {
    // A failure leaves only this helper, and the test goes on with the old file.
    ASSERT_TRUE(ConfigStore().WriteConfig(files.config_path, record));
  }

  void WriteServerFile(const std::string& text) {
    ASSERT_TRUE(ServerFile().WriteListText(files.server_path, text));
  }

  // Call it before Initialize or before the start that should see it. A file changed later does
  // not affect a session already running.
  void WithAutoConn() {
    AppConfig record = DefaultRecord();
    record.auto_conn = 1;
    WriteConfigFile(record);
  }

  // The session's side of the events: a login that was accepted leaves it logged in, and any
  // end of the session leaves it idle.
  void Deliver(const ServiceEvent& happened) {
    // Codes 0 and 34 both mean an accepted login. The fake leaves the idle state only if both
    // listeners are set to start, so after an accepted login with a refusing listener it still
    // counts as idle.
    const auto* result = std::get_if<event::LoginResult>(&happened);
    if (result != nullptr && (result->code == 0 || result->code == 34) && http.start_succeeds &&
        socks.start_succeeds) {
      session.idle = false;
    }
    if (std::holds_alternative<event::SessionLost>(happened) ||
        std::holds_alternative<event::LoggedOut>(happened)) {
      session.idle = true;
    }
    // Comes last, so that the controller, when it asks the session, sees the state after the
    // event.
    control->OnServiceEvent(happened);
  }

  // Returns whether the condition came true within the limit. The default is far longer than the
  // fixture's periods, so it is reached only when something fails to happen.
  bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 3s) {
    return loop.RunUntil(done, limit);
  }
  void RunFor(std::chrono::milliseconds duration) {
    // The condition never holds, so the loop runs for the whole duration. Tests use this to show
    // that no further timer acts.
    loop.RunUntil([] { return false; }, duration);
  }

  // Short enough for tests to wait through several of them: three reconnection periods take 180 ms
  // and five blinks 50 ms.
  static constexpr std::chrono::milliseconds kReconnectPeriod{60};
  static constexpr std::chrono::milliseconds kBlinkPeriod{10};
  static constexpr std::chrono::milliseconds kExitDelay{80};

  // The order of the members matters. The folder comes first because the paths below are made from
  // it, the journal precedes the doubles that refer to it, and the controller is last so that it
  // is destroyed first.
  test::TempFolder folder;
  // Sends whatever is kept under this directory into the temporary folder, away from the user's
  // own configuration.
  test::ScopedEnv key_home{"XDG_CONFIG_HOME", folder.path().string()};
  ClientFiles files = ClientFilesIn(folder.path().string());
  std::vector<std::string> journal;
  RecordingView view{journal};
  FakeSession session{journal};
  FakeListener http;
  FakeListener socks;
  // Shared with the controller. Tests read it to see which account, server and routing a start
  // really used.
  AppConfig running;
  EventLoop loop;
  std::optional<ServiceControl> control;
};

// ---- states and transitions, as a table ----

enum class Act { kStart, kStop, kLoginResult, kSessionLost, kLoggedOut };
struct Step {
  Act act;
  // The login result's code or the reason for a loss. The other acts ignore it.
  unsigned char code = 0;
};

// The fields from status to reconnect_pending describe the state after the last step. The three
// after them are conditions set before the first step, with defaults so that most rows can leave
// them out.
struct TransitionCase {
  const char* label;
  std::vector<Step> steps;
  std::string status;
  bool start_enabled;
  bool stop_enabled;
  TrayImage tray_image;
  std::vector<std::string> messages;
  int logouts;
  bool stop_requested;
  bool reconnect_pending;
  bool auto_conn = false;
  bool http_starts = true;
  bool socks_starts = true;
};

const Step kStart{Act::kStart};
const Step kStop{Act::kStop};
const Step kLoggedOut{Act::kLoggedOut};
Step Result(unsigned char code) { return Step{Act::kLoginResult, code}; }
Step Lost(unsigned char reason) { return Step{Act::kSessionLost, reason}; }

class ServiceTransitions : public ServiceControlTest,
                           public ::testing::WithParamInterface<TransitionCase> {};

TEST_P(ServiceTransitions, EndsInTheExpectedState) {
  const TransitionCase& c = GetParam();
  // The file has to change before Initialize, which reads it.
  if (c.auto_conn) WithAutoConn();
  http.start_succeeds = c.http_starts;
  socks.start_succeeds = c.socks_starts;
  control->Initialize();
  // Fixes the starting point, so that the messages compared at the end come from the steps alone.
  ASSERT_EQ(view.status, kStopped);
  ASSERT_TRUE(view.messages.empty());

  // A stop while running needs two steps: after kStop the status is "stopping" and the tray still
  // shows running, and only LoggedOut brings the stopped state. A stop while the login runs is
  // final at once, without a logout, and the result that arrives later is dropped. A refused
  // listener after an accepted login leads to one logout and counts as a requested stop.
  for (const Step& step : c.steps) {
    switch (step.act) {
      case Act::kStart:
        control->StartProxyService();
        break;
      case Act::kStop:
        control->StopProxyService();
        break;
      case Act::kLoginResult:
        Deliver(event::LoginResult{step.code});
        break;
      case Act::kSessionLost:
        Deliver(event::SessionLost{step.code});
        break;
      case Act::kLoggedOut:
        Deliver(event::LoggedOut{});
        break;
    }
  }

  EXPECT_EQ(view.status, c.status);
  EXPECT_EQ(view.start_enabled, c.start_enabled);
  EXPECT_EQ(view.stop_enabled, c.stop_enabled);
  EXPECT_EQ(view.last_tray_image(), c.tray_image);
  // The tip follows the image: only the running image names the account, and it does so until the
  // logout is reported.
  EXPECT_EQ(view.tray_tip, c.tray_image == kRunningTray ? kRunningTipAlice : kStoppedTip);
  // Code 34 adds the advice to update after an ordinary start, but no message when it ends a
  // reconnection.
  EXPECT_EQ(view.messages, c.messages);
  EXPECT_EQ(session.logouts, c.logouts);
  EXPECT_EQ(control->StopRequested(), c.stop_requested);
  EXPECT_EQ(control->ReconnectPending(), c.reconnect_pending);
}

using Msgs = std::vector<std::string>;

// One case a row, as the fields of TransitionCase go.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, ServiceTransitions,
    ::testing::Values(
        TransitionCase{"start", {kStart}, kStarting, false, true, kStoppedTray, {}, 0, false, false},
        TransitionCase{"login_ok", {kStart, Result(0)}, kRunningAlice, false, true, kRunningTray, {}, 0,
                       false, false},
        TransitionCase{"login_34_runs_and_advises_update", {kStart, Result(34)}, kRunningAlice,
                       false, true, kRunningTray, Msgs{kUpdateAdvised}, 0, false, false},
        TransitionCase{"login_refused", {kStart, Result(4)}, kStopped, true, false, kStoppedTray,
                       Msgs{kWrongPassword}, 0, false, false},
        TransitionCase{"socks_listener_fails", {kStart, Result(0)}, kStopped, true, false, kStoppedTray,
                       Msgs{kNetworkFailed}, 1, true, false, false, true, false},
        TransitionCase{"http_listener_fails_after_34", {kStart, Result(34)}, kStopped, true,
                       false, kStoppedTray, Msgs{kNetworkFailed}, 1, true, false, false, false, true},
        TransitionCase{"stop_while_running", {kStart, Result(0), kStop}, kStopping, false, true,
                       kRunningTray, {}, 1, true, false},
        TransitionCase{"logged_out", {kStart, Result(0), kStop, kLoggedOut}, kStopped, true,
                       false, kStoppedTray, {}, 1, true, false},
        TransitionCase{"session_lost_after_stop_ignored", {kStart, Result(0), kStop, Lost(170)},
                       kStopping, false, true, kRunningTray, {}, 1, true, false},
        TransitionCase{"session_lost", {kStart, Result(0), Lost(3)},
                       "  服务异常停止 用户资料已修改，请重新登录!", true, false, kStoppedTray, {}, 0, false,
                       false},
        TransitionCase{"stop_while_logging_in_stops_at_once", {kStart, kStop}, kStopped, true,
                       false, kStoppedTray, {}, 0, true, false},
        TransitionCase{"result_after_stop_while_logging_in_is_dropped",
                       {kStart, kStop, Result(34)}, kStopped, true, false, kStoppedTray, {}, 0, true,
                       false},
        TransitionCase{"start_from_dropped", {kStart, Result(0), Lost(5), kStart}, kStarting,
                       false, true, kStoppedTray, {}, 0, false, false},
        TransitionCase{"success_ends_reconnect_pending",
                       {kStart, Result(0), Lost(170), kStart, Result(34)}, kRunningAlice, false,
                       true, kRunningTray, {}, 0, false, false, true}),
    [](const auto& test_case) { return std::string(test_case.param.label); });
// clang-format on

// ---- the start checks ----

struct StartCheckCase {
  const char* label;
  // Applied to a valid record, so that the fields it touches are the only reason for the refusal.
  std::function<void(AppConfig&)> edit;
  bool session_idle;
  // Must not be empty, because the test looks at the first element.
  std::vector<std::string> messages;
};

class StartChecks : public ServiceControlTest,
                    public ::testing::WithParamInterface<StartCheckCase> {};

TEST_P(StartChecks, RefusedStartChangesNothingButTheMessage) {
  AppConfig record = DefaultRecord();
  GetParam().edit(record);
  WriteConfigFile(record);
  control->Initialize();
  // Set after Initialize, so that only the start meets a session that is still busy.
  session.idle = GetParam().session_idle;
  // Initialize has already shown an image, so the count before the start is what must stay the
  // same.
  const int tray_updates = static_cast<int>(view.tray_images.size());

  control->StartProxyService();

  EXPECT_EQ(view.messages, GetParam().messages);
  std::vector<std::string> log_lines;
  for (const std::string& message : GetParam().messages) {
    // Unlike the lines written during a reconnection, this one carries no time and can be compared
    // whole.
    log_lines.push_back("服务启动失败:" + message);
  }
  EXPECT_EQ(view.run_log, log_lines) << "a failed start leaves a run-log line";
  // Only a missing server opens the server settings. The account errors leave them closed.
  EXPECT_EQ(view.server_settings_shown, GetParam().messages.front() == kNoServerList ? 1 : 0);
  EXPECT_EQ(session.starts, 0);
  EXPECT_EQ(session.configures, 0);
  EXPECT_EQ(view.status, kStopped);
  EXPECT_TRUE(view.start_enabled);
  EXPECT_FALSE(view.stop_enabled);
  EXPECT_FALSE(control->LoginInProgress());
  EXPECT_EQ(static_cast<int>(view.tray_images.size()), tray_updates);
  RunFor(5 * kBlinkPeriod);  // no blink was started either
  EXPECT_EQ(static_cast<int>(view.tray_images.size()), tray_updates);
}

INSTANTIATE_TEST_SUITE_P(
    Table, StartChecks,
    ::testing::Values(
        StartCheckCase{"still_logged_in", [](AppConfig&) {}, false, {"原服务未停止，请稍后连接!"}},
        StartCheckCase{"empty_name",
                       [](AppConfig& r) { r.usr_name.clear(); },
                       true,
                       {"用户名不能为空!请在登录设置界面设置用户名"}},
        StartCheckCase{"empty_password",
                       [](AppConfig& r) { r.usr_passwd.clear(); },
                       true,
                       {"用户密码不能为空!请在登录设置界面设置用户密码"}},
        StartCheckCase{"empty_name_before_empty_password",
                       [](AppConfig& r) {
                         // With both fields empty only the name is reported: the checks stop at
                         // the first failure, and the name comes first.
                         r.usr_name.clear();
                         r.usr_passwd.clear();
                       },
                       true,
                       {"用户名不能为空!请在登录设置界面设置用户名"}},
        StartCheckCase{"chinese_name",
                       [](AppConfig& r) { r.usr_name = "张三"; },
                       true,
                       {"账号名不能输入中文!"}},
        StartCheckCase{
            "server_port_zero", [](AppConfig& r) { r.cur_server_id = 2; }, true, {kNoServerList}}),
    [](const auto& test_case) { return std::string(test_case.param.label); });

TEST_F(ServiceControlTest, StartWithoutAServerListSaysSoBeforeAskingForTheAccount) {
  AppConfig record = DefaultRecord();
  record.save_usr_passwd = 0;  // the start would prompt for the account
  WriteConfigFile(record);
  control->Initialize();
  // Removed between Initialize and the start, so the start can notice it only by reading the file
  // again.
  ASSERT_EQ(std::remove(files.server_path.c_str()), 0);  // the chosen server was read before

  control->StartProxyService();

  EXPECT_EQ(view.messages, std::vector<std::string>{kNoServerList});
  EXPECT_EQ(view.run_log, std::vector<std::string>{"服务启动失败:" + std::string(kNoServerList)});
  EXPECT_EQ(view.server_settings_shown, 1);
  // The server is checked before the account, so the user is not asked for a password that could
  // not be used.
  EXPECT_TRUE(view.prompted_with.empty());
  EXPECT_EQ(session.configures, 0);
  EXPECT_EQ(view.status, kStopped);
}

// ---- what a start and a login result hand to the session and the listeners ----

TEST_F(ServiceControlTest, StartConfiguresTheSessionWithTheChosenServerAndTheAccount) {
  control->Initialize();
  control->StartProxyService();
  EXPECT_EQ(session.configures, 1);
  EXPECT_EQ(session.starts, 1);
  EXPECT_EQ(session.ip, kServerOneIp);
  // The first of the record's ports "9000|9001".
  EXPECT_EQ(session.port, 9000);
  // The session reports to the event loop, not to the controller itself, so its events are handled
  // when the loop runs.
  EXPECT_EQ(session.report_target, &loop);
  EXPECT_EQ(session.user, "alice");
  EXPECT_EQ(session.md5, kDigest);
  EXPECT_EQ(session.server, "srv1");
  EXPECT_TRUE(control->LoginInProgress());
}

TEST_F(ServiceControlTest, StartReadsTheFilesAgain) {
  control->Initialize();
  AppConfig record = DefaultRecord();
  record.usr_name = "carol";
  // The fallback takes server 1 and corrects the running record too, as the last check shows.
  record.cur_server_id = 7;  // not in the file: the first server is taken
  WriteConfigFile(record);
  control->StartProxyService();
  // The name was written after Initialize, so it can only come from a second read at the start.
  EXPECT_EQ(session.user, "carol");
  EXPECT_EQ(session.server, "srv1");
  EXPECT_EQ(running.cur_server_id, 1);
}

TEST_F(ServiceControlTest, AcceptedLoginStartsBothListenersAndRegistersThemInOrder) {
  control->Initialize();
  control->StartProxyService();
  Deliver(event::LoginResult{0});
  using Started = std::vector<std::pair<ServiceKind, std::uint16_t>>;
  EXPECT_EQ(http.started, (Started{{ServiceKind::kHttpProxy, 8080}}));
  EXPECT_EQ(socks.started, (Started{{ServiceKind::kSocks, 1080}}));
  EXPECT_EQ(http.report_target, &loop);
  EXPECT_EQ(socks.report_target, &loop);
  // The session gets the listeners only after both have started, the HTTP one first.
  EXPECT_EQ(session.registered, (std::vector<RunningListener*>{&http, &socks}));
  EXPECT_FALSE(control->LoginInProgress());
}

TEST_F(ServiceControlTest, AListenerThatFailsStopsBothAfterBothWereTried) {
  http.start_succeeds = false;
  control->Initialize();
  control->StartProxyService();
  Deliver(event::LoginResult{0});
  EXPECT_EQ(http.started.size(), 1u);
  EXPECT_EQ(socks.started.size(), 1u);  // tried although the first one failed
  // The listener that failed is stopped as well as the one that started.
  EXPECT_EQ(http.stops, 1);
  EXPECT_EQ(socks.stops, 1);
  // Registration waits for both, so a session that is about to log out holds no listener.
  EXPECT_TRUE(session.registered.empty());
  EXPECT_EQ(session.logouts, 1);
}

TEST_F(ServiceControlTest, APortTheRecordCannotMeanIsNotCutToSixteenBits) {
  AppConfig record = DefaultRecord();
  // 65536 + 1080 = 66616, which cut to 16 bits would be 1080 again, a port the fake listener would
  // accept.
  record.local_socks_port = 65536 + 1080;
  WriteConfigFile(record);
  control->Initialize();
  control->StartProxyService();
  Deliver(event::LoginResult{0});
  EXPECT_TRUE(socks.started.empty());  // never asked to listen on port 1080
  // The user sees the same text as when a listener refuses to start.
  EXPECT_EQ(view.messages, std::vector<std::string>{kNetworkFailed});
  EXPECT_EQ(session.logouts, 1);
}

TEST_F(ServiceControlTest, ASessionThatCannotStartEndsAsAFailedLogin) {
  session.start_succeeds = false;
  control->Initialize();
  control->StartProxyService();
  // The refusal comes back from Start itself, so the message and the stopped state appear without
  // any event.
  EXPECT_EQ(view.messages,
            std::vector<std::string>{"登录服务器失败， 请稍后登录或选择别的服务器登录!"});
  EXPECT_EQ(view.status, kStopped);
  EXPECT_TRUE(view.start_enabled);
  EXPECT_FALSE(control->LoginInProgress());
}

// ---- the login prompt when the password is not remembered ----

class LoginPromptTest : public ServiceControlTest {
 protected:
  LoginPromptTest() {
    AppConfig record = DefaultRecord();
    // With the password not remembered, a start asks for the account. The stored one has a name
    // but no password.
    record.save_usr_passwd = 0;
    record.usr_passwd.clear();
    WriteConfigFile(record);
    control->Initialize();
  }
};

TEST_F(LoginPromptTest, ConfirmedLoginIsUsedForThisStartButNotWrittenToTheFile) {
  view.login_answer =
      LoginAnswer{LoginAnswer::Kind::kConfirmed, CheckLogin(" bob ", "secret").accepted};
  control->StartProxyService();
  EXPECT_EQ(view.prompted_with, std::vector<std::string>{"alice"});
  EXPECT_EQ(session.user, "bob");
  EXPECT_EQ(session.md5, kDigest);
  // The typed account goes into the running record only. The file read below still has the stored
  // name and an empty password.
  EXPECT_EQ(running.usr_passwd, kDigest);

  AppConfig from_file;
  ASSERT_TRUE(ConfigStore().ReadConfig(files.config_path, from_file));
  EXPECT_EQ(from_file.usr_name, "alice");
  EXPECT_EQ(from_file.usr_passwd, "");
}

TEST_F(LoginPromptTest, CancelAbandonsTheStart) {
  view.login_answer = LoginAnswer{LoginAnswer::Kind::kCancelled, std::nullopt};
  control->StartProxyService();
  EXPECT_EQ(view.prompted_with.size(), 1u);
  EXPECT_EQ(session.starts, 0);
  // Cancelling is the user's own choice, so it ends the start without a message and leaves the
  // running account as it was.
  EXPECT_TRUE(view.messages.empty());
  EXPECT_EQ(running.usr_name, "alice");
}

TEST_F(LoginPromptTest, ClosingGoesOnWithTheStoredAccount) {
  // Closing, unlike cancelling, lets the start go on. The stored password is empty, so the start
  // then fails at the password check.
  view.login_answer = LoginAnswer{LoginAnswer::Kind::kClosed, std::nullopt};
  control->StartProxyService();
  EXPECT_EQ(view.messages,
            std::vector<std::string>{"用户密码不能为空!请在登录设置界面设置用户密码"});
  EXPECT_EQ(session.starts, 0);
}

// ---- timers: reconnection and blinking ----

// The status, tray and run log through an outage: the drop, the waits with the next attempt's
// number and time, a failed attempt, the return with the outage's length.
TEST_F(ServiceControlTest, LostSessionReconnectsEveryPeriodWithoutBoxesUntilALoginSucceeds) {
  // The date and time in front of a run-log line, with the blank after them. Only the form is
  // checked, since the moment is not known beforehand.
  const std::string time = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d )";
  const std::regex wait_for_1(R"(  正在重新连接\(第1次\)\.\.\. 下次尝试 \d\d:\d\d:\d\d)");
  const std::regex wait_for_2(R"(  正在重新连接\(第2次\)\.\.\. 下次尝试 \d\d:\d\d:\d\d)");
  WithAutoConn();
  control->Initialize();
  control->StartProxyService();
  Deliver(event::LoginResult{0});
  // A changed file is not read by the reconnection: it reuses what the start configured.
  AppConfig changed = DefaultRecord();
  changed.usr_name = "carol";
  changed.auto_conn = 1;
  WriteConfigFile(changed);
  // Leaves only the lines written from the loss on, so that exact counts can be asserted.
  view.run_log.clear();
  // Taken before the loss: the reconnect timer starts after it, and the checks below may take
  // longer than the margin on a slow build.
  const auto lost_at = Clock::now();
  Deliver(event::SessionLost{170});
  // The loss alone starts nothing. The first attempt waits for the timer.
  ASSERT_EQ(session.starts, 1);
  ASSERT_EQ(view.run_log.size(), 1u);
  EXPECT_TRUE(
      std::regex_match(view.run_log[0], std::regex(time + "服务异常停止 与服务器连接异常断开 !")))
      << view.run_log[0];
  EXPECT_TRUE(std::regex_match(view.status, wait_for_1)) << view.status;
  EXPECT_TRUE(view.start_enabled) << "the start tries at once";
  EXPECT_TRUE(view.stop_enabled) << "the stop ends the reconnection";
  EXPECT_EQ(view.last_tray_image(), TrayImage::kReconnecting);
  EXPECT_EQ(view.tray_tip, "青岚代理软件(Halyard)\n正在重新连接(第1次)...");

  ASSERT_TRUE(RunUntil([&] { return session.starts == 2; }));
  // The few milliseconds of slack allow for rounding between the timer and this clock.
  EXPECT_GE(Clock::now() - lost_at, kReconnectPeriod - 5ms);
  // While an attempt runs, the status loses the time of the next one, and the start button is
  // disabled until the result is in.
  EXPECT_EQ(view.status, "  正在重新连接(第1次)...");
  EXPECT_FALSE(view.start_enabled);
  EXPECT_TRUE(view.stop_enabled);
  EXPECT_TRUE(control->Reconnecting());
  // Still one call: the attempt reuses the server and account of the first start, so "carol" from
  // the changed file is not used.
  EXPECT_EQ(session.configures, 1);

  view.run_log.clear();
  Deliver(event::LoginResult{4});
  // A refused login during a reconnection goes to the run log instead of a message box, and the
  // wait that follows counts as number 2.
  ASSERT_EQ(view.run_log.size(), 1u);
  EXPECT_TRUE(
      std::regex_match(view.run_log[0], std::regex(time + "第1次重新连接失败:用户口令错误!")))
      << view.run_log[0];
  EXPECT_TRUE(std::regex_match(view.status, wait_for_2)) << view.status;
  EXPECT_EQ(view.last_tray_image(), TrayImage::kReconnecting);
  ASSERT_TRUE(RunUntil([&] { return session.starts == 3; }));
  view.run_log.clear();
  Deliver(event::LoginResult{34});
  EXPECT_EQ(view.status, kRunningAlice);
  EXPECT_EQ(view.last_tray_image(), kRunningTray);
  EXPECT_FALSE(control->ReconnectPending());
  ASSERT_EQ(view.run_log.size(), 1u);
  // Two attempts were made: the second start was refused and the third accepted. The length of the
  // outage depends on the machine, so only its form is checked.
  EXPECT_TRUE(
      std::regex_match(view.run_log[0], std::regex(time + R"(服务已恢复,中断 \d+秒,重新连接2次)")))
      << view.run_log[0];

  RunFor(3 * kReconnectPeriod);
  EXPECT_EQ(session.starts, 3);  // the reconnection timer ended with the success
  EXPECT_TRUE(view.messages.empty());
}

TEST_F(ServiceControlTest, NoReconnectionWithoutAutoConn) {
  control->Initialize();
  control->StartProxyService();
  Deliver(event::LoginResult{0});
  Deliver(event::SessionLost{170});
  EXPECT_EQ(view.status, "  服务异常停止 与服务器连接异常断开 !");
  EXPECT_EQ(view.last_tray_image(), kStoppedTray);
  // Three periods would be time enough for a reconnection if one had been set up.
  RunFor(3 * kReconnectPeriod);
  EXPECT_EQ(session.starts, 1);
}

TEST_F(ServiceControlTest, StartDuringTheReconnectWaitTriesAtOnceAndTheTicksGoOnAfterAFailure) {
  WithAutoConn();
  control->Initialize();
  control->StartProxyService();
  Deliver(event::LoginResult{0});
  Deliver(event::SessionLost{170});

  // Counts as the reconnection's next attempt, so the number of starts goes from 1 to 2 without
  // waiting for the timer.
  control->StartProxyService();
  EXPECT_EQ(session.starts, 2);
  RunFor(3 * kReconnectPeriod);
  EXPECT_EQ(session.starts, 2);  // no second attempt while this one runs

  Deliver(event::LoginResult{4});
  // The user pressed start, yet the attempt belongs to the reconnection, so its failure shows no
  // box.
  EXPECT_TRUE(view.messages.empty());
  EXPECT_TRUE(RunUntil([&] { return session.starts == 3; }));
}

TEST_F(ServiceControlTest, APathChangeChecksTheSessionAndALossItFindsLogsInAgainAtOnce) {
  WithAutoConn();
  control->Initialize();
  control->StartProxyService();
  Deliver(event::LoginResult{0});
  Deliver(event::NetworkChanged{});
  // The fake reports a live session here, because Deliver cleared its idle flag when the login was
  // accepted.
  EXPECT_EQ(session.checks, 1);
  EXPECT_EQ(session.starts, 1);  // a live session goes on

  // Tells the controller that its own check ended the session. The loss is then followed by a
  // login at once, where an ordinary loss waits for a period.
  session.ended_by_check = true;
  Deliver(event::SessionLost{170});
  EXPECT_EQ(session.starts, 2) << "the new login waited for the reconnection period";
  EXPECT_TRUE(control->Reconnecting());
  // A failed attempt leaves the written reconnection ticks.
  Deliver(event::LoginResult{4});
  EXPECT_TRUE(control->ReconnectPending());
  // The immediate attempt does not use up the timer: after it fails, the next one comes after a
  // period.
  EXPECT_TRUE(RunUntil([&] { return session.starts == 3; }));
  EXPECT_TRUE(view.messages.empty());
}

TEST_F(ServiceControlTest, APathChangeDuringTheReconnectWaitTriesAtOnce) {
  WithAutoConn();
  Timings timings = CurrentTimings();
  timings.reconnect_period = 10s;  // only the path change may start an attempt here
  // Set before Initialize and the loss, so the reconnection timer is started with the long period.
  SetTimings(timings);
  control->Initialize();
  control->StartProxyService();
  Deliver(event::LoginResult{0});
  Deliver(event::SessionLost{170});
  EXPECT_EQ(session.starts, 1);
  Deliver(event::NetworkChanged{});
  EXPECT_EQ(session.starts, 2);
  EXPECT_EQ(session.checks, 0);  // nothing runs that could be checked
  Deliver(event::NetworkChanged{});
  EXPECT_EQ(session.starts, 2);  // no second attempt while one runs
}

TEST_F(ServiceControlTest, APathChangeAfterAStopDoesNothing) {
  WithAutoConn();
  control->Initialize();
  control->StartProxyService();
  Deliver(event::LoginResult{0});
  control->StopProxyService();
  // The change comes once while the logout is awaited and once after it. Neither may check the
  // session or log in again, because the user asked for the stop.
  Deliver(event::NetworkChanged{});
  Deliver(event::LoggedOut{});
  Deliver(event::NetworkChanged{});
  EXPECT_EQ(session.checks, 0);
  EXPECT_EQ(session.starts, 1);
}

// A routing change reaches running listeners at once; otherwise the running record keeps it for
// the next start.
TEST_F(ServiceControlTest, ARoutingChangeReachesTheListenersOnlyWhileTheyRun) {
  control->Initialize();
  control->SetRouting(kRouteRules, 0, 1);
  // Nothing listens before a start, so only the running record takes the new values.
  EXPECT_EQ(http.routing_updates + socks.routing_updates, 0);
  EXPECT_EQ(running.route_mode, kRouteRules);
  EXPECT_EQ(running.lan_direct, 0);

  control->StartProxyService();  // the start reads halyard.ini again: no file, the defaults
  EXPECT_EQ(running.route_mode, kRouteGlobal);
  control->SetRouting(kRouteRules, 1, 0);  // while the login runs: nothing listens yet
  EXPECT_EQ(http.routing_updates + socks.routing_updates, 0);
  Deliver(event::LoginResult{0});
  control->SetRouting(kRouteGlobal, 1, 1);
  // Each running listener is told once. The earlier changes, made before the listeners ran, are
  // not sent again.
  EXPECT_EQ(http.routing_updates, 1);
  EXPECT_EQ(socks.routing_updates, 1);
  EXPECT_EQ(http.report_target, &loop);
  EXPECT_EQ(running.route_mode, kRouteGlobal);

  control->StopProxyService();
  control->SetRouting(kRouteRules, 1, 1);
  // After the stop request the listeners hear of no more changes, even though the logout has not
  // been reported yet.
  EXPECT_EQ(http.routing_updates, 1);
}

TEST_F(ServiceControlTest, StopEndsTheReconnection) {
  WithAutoConn();
  control->Initialize();
  control->StartProxyService();
  Deliver(event::LoginResult{0});
  Deliver(event::SessionLost{170});
  control->StartProxyService();
  control->StopProxyService();  // while the attempt runs: no logout
  EXPECT_EQ(session.logouts, 0);
  // The result of the abandoned attempt arrives late. It must neither bring the reconnection back
  // nor show an error.
  Deliver(event::LoginResult{4});
  RunFor(3 * kReconnectPeriod);
  EXPECT_EQ(session.starts, 2);
  ASSERT_FALSE(view.run_log.empty());
  // The end of the outage is logged with its length. Only the fixed part of the line is looked
  // for.
  EXPECT_NE(view.run_log.back().find("已停止重新连接,中断 "), std::string::npos)
      << view.run_log.back();
  EXPECT_EQ(view.status, kStopped);
}

TEST_F(ServiceControlTest, StopDuringTheReconnectWaitShowsTheStoppedState) {
  WithAutoConn();
  control->Initialize();
  control->StartProxyService();
  Deliver(event::LoginResult{0});
  Deliver(event::SessionLost{170});
  // The session is already idle after the loss, so the stopped state appears at once, with no
  // LoggedOut event needed.
  control->StopProxyService();
  EXPECT_EQ(view.status, kStopped);
  EXPECT_TRUE(view.start_enabled);
  EXPECT_FALSE(view.stop_enabled);
  EXPECT_EQ(view.last_tray_image(), kStoppedTray);
  RunFor(3 * kReconnectPeriod);
  EXPECT_EQ(session.starts, 1);
}

TEST_F(ServiceControlTest, TrayBlinksOnlyWhileALoginRuns) {
  control->Initialize();
  // Drops the image from Initialize, so that the list holds the blink alone.
  view.tray_images.clear();
  control->StartProxyService();
  ASSERT_TRUE(RunUntil([&] { return view.tray_images.size() >= 4; }));
  // The stopped image is on show when the login begins, so the blink starts with the running one
  // and alternates from there.
  EXPECT_EQ(std::vector<TrayImage>(view.tray_images.begin(), view.tray_images.begin() + 4),
            (std::vector<TrayImage>{kRunningTray, kStoppedTray, kRunningTray, kStoppedTray}));
  EXPECT_EQ(view.tray_tip, kStoppedTip);  // the image changes, the tip stays

  Deliver(event::LoginResult{4});
  // The failed login may set the stopped image once more. Clearing afterwards leaves only images
  // that a surviving blink timer would add.
  view.tray_images.clear();
  RunFor(5 * kBlinkPeriod);
  EXPECT_TRUE(view.tray_images.empty());
}

TEST_F(ServiceControlTest, BlinkTimerOfTheReconnectWaitShowsNothingUntilAnAttemptRuns) {
  WithAutoConn();
  Timings timings = CurrentTimings();
  timings.reconnect_period = 10s;  // no attempt during this test
  SetTimings(timings);
  control->Initialize();
  control->StartProxyService();
  Deliver(event::LoginResult{0});
  Deliver(event::SessionLost{170});
  view.tray_images.clear();
  // Eight blink periods without an image show that a pending reconnection alone does not blink.
  // The tray keeps its reconnecting image.
  RunFor(8 * kBlinkPeriod);
  EXPECT_TRUE(view.tray_images.empty());

  control->StartProxyService();  // an attempt: the blink shows
  EXPECT_TRUE(RunUntil([&] { return view.tray_images.size() >= 2; }));
}

// ---- the other events ----

struct NoticeCase {
  const char* label;
  // The separator is the two characters '/' and 't', not a tab. Only the first one splits, so
  // "a/tb/tc" gives the title "a" and the body "b/tc", and a text without one is all body.
  std::string text;
  std::string title;
  std::string body;
};

class ServerNotices : public ServiceControlTest,
                      public ::testing::WithParamInterface<NoticeCase> {};

TEST_P(ServerNotices, SplitAtTheFirstSeparator) {
  // Sent without Initialize, since showing a notice depends on neither the files nor a session.
  control->OnServiceEvent(event::ServerNotice{GetParam().text});
  ASSERT_EQ(view.notices.size(), 1u);
  EXPECT_EQ(view.notices[0].first, GetParam().title);
  EXPECT_EQ(view.notices[0].second, GetParam().body);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ServerNotices,
    ::testing::Values(NoticeCase{"title_and_body", "维护通知/t今晚停机", "维护通知", "今晚停机"},
                      NoticeCase{"further_separator_stays", "a/tb/tc", "a", "b/tc"},
                      NoticeCase{"no_separator_is_all_body", "just text", "", "just text"},
                      NoticeCase{"empty_body", "title/t", "title", ""},
                      NoticeCase{"separator_only", "/t", "", ""}, NoticeCase{"empty", "", "", ""}),
    [](const auto& test_case) { return std::string(test_case.param.label); });

TEST_F(ServiceControlTest, TextEventsReachTheirPlaces) {
  control->OnServiceEvent(event::RunLogLine{"line one"});
  control->OnServiceEvent(event::RunLogLine{"line two"});
  control->OnServiceEvent(event::AccountInfo{{"帐户名：alice", "帐户类型：计时用户"}});
  control->OnServiceEvent(event::ErrorMessage{"端口被占用"});
  EXPECT_EQ(view.run_log, (std::vector<std::string>{"line one", "line two"}));
  EXPECT_EQ(view.account_info, (std::vector<std::string>{"帐户名：alice", "帐户类型：计时用户"}));
  EXPECT_EQ(view.messages, std::vector<std::string>{"端口被占用"});
}

// The account's end reaches every front end as a line; its notices only a front end on a
// desktop, and only there are they recorded as told (so the window still tells what the
// headless client could not).
TEST_F(ServiceControlTest, AccountEndNoticesGoOnlyToADesktop) {
  control->Initialize();
  const ServiceEvent info =
      event::AccountInfo{{"帐户名：alice"}, event::AccountTerms{0, 1800 + 59, ""}};
  control->OnServiceEvent(info);
  // rfind with position 0 tests for a prefix. The remaining time after it is not compared.
  EXPECT_EQ(view.account_end.rfind("剩余时间：", 0), 0u) << view.account_end;
  EXPECT_TRUE(view.desktop_notices.empty());
  view.on_desktop = true;
  // The same event again, now on a desktop. A notice appears only if the first delivery did not
  // record it as told.
  control->OnServiceEvent(info);
  ASSERT_EQ(view.desktop_notices.size(), 1u);
  EXPECT_EQ(view.desktop_notices[0].first, "帐户即将到期");
  control->OnServiceEvent(info);  // the same end again: told once
  EXPECT_EQ(view.desktop_notices.size(), 1u);
}

TEST_F(ServiceControlTest, EventsThatAreNotTheMainWindowsHaveNoEffect) {
  control->Initialize();
  control->StartProxyService();
  // Taken after the start. The loop does not run in this test, so no blink can change the count
  // before it is compared.
  const int calls = view.calls;
  const std::vector<ServiceEvent> others{event::ServerListMessage{"列表"},
                                         event::ServerListDate{"日期"},
                                         event::ServerListStored{"2026-01-01"}};
  for (const ServiceEvent& other : others) control->OnServiceEvent(other);
  EXPECT_EQ(view.calls, calls);
  EXPECT_TRUE(control->LoginInProgress());
  EXPECT_EQ(session.logouts, 0);
}

// ---- start-up and exit ----

TEST_F(ServiceControlTest, InitializeShowsTheStoppedStateAndStartsWhenAutoLoginIsSet) {
  AppConfig record = DefaultRecord();
  record.auto_login = 1;
  WriteConfigFile(record);
  control->Initialize();
  EXPECT_TRUE(view.messages.empty());
  // The first image, not the last: the stopped state is shown before the automatic start begins.
  EXPECT_EQ(view.tray_images.front(), kStoppedTray);
  EXPECT_EQ(session.starts, 1);
  EXPECT_EQ(view.status, kStarting);
}

TEST_F(ServiceControlTest, InitializeReportsFilesThatCannotBeReadAndGoesOn) {
  // The folder does not exist, so neither file can be read, yet there is one message and not one
  // for each file.
  MakeControl(ClientFilesIn(folder.File("missing-folder")));
  control->Initialize();
  EXPECT_EQ(view.messages, std::vector<std::string>{kConfigReadFailed});
  EXPECT_EQ(view.status, kStopped);

  // The view is shared with the next controller, so the first message has to go before the
  // comparison below.
  view.messages.clear();
  // The configuration is readable this time. A server file without a record is enough for the same
  // message.
  WriteServerFile("no record here");
  MakeControl(files);
  control->Initialize();
  EXPECT_EQ(view.messages, std::vector<std::string>{kConfigReadFailed});
}

// A config.ini that does not read is kept aside, not overwritten without a word: the user is
// told where it went, in a message box and in the run log, and the start goes on with the
// defaults (auto_login among them off, so nothing starts).
TEST_F(ServiceControlTest, InitializeKeepsADamagedConfigAsideAndSaysWhere) {
  AppConfig record = DefaultRecord();
  record.auto_login = 1;
  WriteConfigFile(record);
  // The literal is split because a hex escape takes in all hex digits after it, and the E would
  // become part of "\x7f". The stream is a temporary, so the file is written and closed at the end
  // of the statement.
  std::ofstream(files.config_path, std::ios::binary | std::ios::trunc) << "\x7f"
                                                                          "ELF garbage\n";
  control->Initialize();
  const std::string kept = files.config_path + ".damaged";
  const std::string told = "配置文件已损坏，已另存为 " + kept + "，并恢复默认设置";
  EXPECT_EQ(view.messages, std::vector<std::string>{told});
  EXPECT_EQ(view.run_log, std::vector<std::string>{told});
  // The damaged file is kept byte for byte.
  EXPECT_EQ(test::ReadWholeFile(kept),
            "\x7f"
            "ELF garbage\n");
  EXPECT_EQ(session.starts, 0);
  EXPECT_EQ(running.local_socks_port, 1080);
}

TEST_F(ServiceControlTest, CloseRequestWithoutAStopIsIgnored) {
  control->Initialize();
  control->StartProxyService();
  Deliver(event::LoginResult{0});
  int finished = 0;
  // No stop was asked for, so the request to close is dropped: the session stays logged in, and
  // the callback never runs.
  control->ShutdownClient([&] { ++finished; });
  RunFor(3 * kExitDelay);
  EXPECT_EQ(finished, 0);
  EXPECT_EQ(session.logouts, 0);
}

TEST_F(ServiceControlTest, ExitLogsOutThenWaitsTheExitDelayThenFinishesOnce) {
  control->Initialize();
  control->StartProxyService();
  Deliver(event::LoginResult{0});
  // Taken before the request, so the measured time cannot come out shorter than the real delay.
  const auto asked_at = Clock::now();
  Clock::time_point finished_at;
  int finished = 0;
  auto finish = [&] {
    ++finished;
    finished_at = Clock::now();
    journal.push_back("finish");
  };
  control->ExitClient(finish);
  control->ExitClient(finish);  // a second request while leaving changes nothing
  // The logout happens within the call, while the callback has to wait for the exit delay. No
  // LoggedOut is delivered in this test, so the exit does not depend on it.
  EXPECT_EQ(journal, std::vector<std::string>{"logout"});
  EXPECT_FALSE(control->ReconnectPending());

  ASSERT_TRUE(RunUntil([&] { return finished > 0; }));
  EXPECT_GE(finished_at - asked_at, kExitDelay);
  // Long enough for a second callback to show, had the repeated request started a delay of its
  // own.
  RunFor(3 * kExitDelay);
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(journal, (std::vector<std::string>{"logout", "finish"}));
}

TEST_F(ServiceControlTest, CloseAfterAStopExitsWithoutASecondLogoutWhenIdle) {
  control->Initialize();
  // The stop counts as requested even though nothing ran, and that is what lets the following
  // close request through.
  control->StopProxyService();  // idle: no logout
  int finished = 0;
  control->ShutdownClient([&] { ++finished; });
  ASSERT_TRUE(RunUntil([&] { return finished == 1; }));
  EXPECT_EQ(session.logouts, 0);
}

TEST(ClientStartup, DataFilesLieInTheStartFolder) {
  const ClientFiles files = ClientFilesIn("/srv/halyard");
  EXPECT_EQ(files.config_path, "/srv/halyard/config.ini");
  EXPECT_EQ(files.server_path, "/srv/halyard/server.dat");
}

TEST(ClientStartup, OnlyOneClientRunsAtATime) {
  test::TempFolder folder;
  const std::string lock_path = folder.File("halyard.lock");
  // The claim lasts as long as the instance object, so it must be kept for the whole run of the
  // client.
  InstanceClaim first = ClaimSingleInstance(lock_path);
  ASSERT_TRUE(first.instance.has_value());
  EXPECT_EQ(first.message, "");

  const InstanceClaim second = ClaimSingleInstance(lock_path);
  EXPECT_FALSE(second.instance.has_value());
  EXPECT_EQ(second.message, "您已经启动了代理客户端，不能同时启动多个客户端!");

  // Giving up the object frees the lock. The claim on the next line is a temporary and is released
  // again at the end of its statement.
  first.instance.reset();  // the first client ended
  EXPECT_TRUE(ClaimSingleInstance(lock_path).instance.has_value());

  // The lock file cannot be created here. That has a different text, so the user is not told that
  // another client is running.
  const InstanceClaim unusable = ClaimSingleInstance(folder.File("missing-folder/halyard.lock"));
  EXPECT_FALSE(unusable.instance.has_value());
  EXPECT_EQ(unusable.message, "代理客户端初始化失败!");
}

// ---- with the real session and listeners behind the adapters ----

TEST_F(ServiceControlTest, RealSessionThatCannotConnectEndsStoppedWithTheLoginFailureText) {
  const std::uint16_t port = test::FreeLoopbackPort();
  ASSERT_NE(port, 0);
  const std::string port_text = std::to_string(port);
  // Both ports of the record are the unused one, so whichever is taken, the connect meets no
  // listener.
  WriteServerFile("1 local test 127.0.0.1 " + port_text + "|" + port_text + ";");
  Timings timings = CurrentTimings();
  // Shortens the login's own delay, set before the session starts.
  timings.login_delay = 10ms;
  SetTimings(timings);

  RouteSupply routes(running, {});
  // Each object below refers to ones declared above it. Destruction runs in reverse, so none
  // outlives what it uses.
  SessionClient real_session;
  SessionTunnel tunnel(real_session);
  ServiceListener http_listener(tunnel);
  ServiceListener socks_listener(tunnel);
  SessionClientPort session_port(real_session);
  ServiceListenerPort http_port(http_listener, running, routes);
  ServiceListenerPort socks_port(socks_listener, running, routes);
  std::optional<ServiceControl> real_control;
  // The fixture's own controller also exists but was never initialized. Events go only to this
  // one, through the handler below.
  real_control.emplace(view, loop, ServiceParts{session_port, http_port, socks_port}, files,
                       running);
  // Without a handler the session's report would stop at the loop. With it, the result reaches the
  // controller while RunUntil runs.
  loop.SetEventHandler([&](const ServiceEvent& event) { real_control->OnServiceEvent(event); });

  real_control->Initialize();
  real_control->StartProxyService();
  EXPECT_EQ(view.status, kStarting);
  // The limit is longer than usual, because a real connection attempt has to fail first.
  ASSERT_TRUE(RunUntil([&] { return !view.messages.empty(); }, 10s));
  EXPECT_EQ(view.messages,
            std::vector<std::string>{"登录服务器失败， 请稍后登录或选择别的服务器登录!"});
  EXPECT_EQ(view.status, kStopped);
  EXPECT_TRUE(session_port.IsIdle());
  // The adapter must hand out the real listener, since this is the object that gets registered
  // with the session.
  EXPECT_EQ(&http_port.running_listener(), &http_listener);
  // The handler refers to real_control, so it is removed before the controller is destroyed.
  loop.SetEventHandler(nullptr);
  real_control.reset();
}

}  // namespace
}  // namespace halyard
