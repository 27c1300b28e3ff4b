// Service control with the real session and listeners against a scripted service: a stop
// during a login ends it at once and for good, an accepted login with a verdict the client
// cannot keep comes to rest with the failure text, and a start works again after either.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "control/client_startup.h"
#include "control/state/service_control.h"
#include "control/state/service_owner.h"
#include "platform/event_loop.h"
#include "platform/net.h"
#include "settings/config_store.h"
#include "settings/server_file.h"
#include "support/config_fixture.h"
#include "support/login_answers.h"
#include "support/loopback.h"
#include "support/quiet_view.h"
#include "support/scripted_peer.h"
#include "support/temp_folder.h"
#include "tunnel/control_messages.h"
#include "tunnel/socket_helper.h"
#include "tunnel/timings.h"

namespace halyard {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using test::LoopbackAddress;
using test::ScriptedPeer;

// Statuses are compared as whole strings, so the two leading spaces count.
const std::string kStopped = "  服务停止";
const std::string kStarting = "  服务正在启动...";
const std::string kRunning = "  服务启动,登录账号:alice";
const std::string kLoginFailedText = "登录服务器失败， 请稍后登录或选择别的服务器登录!";
const Bytes kLogout{ShortCommand::kClose, ShortCommand::kLogoutValue};

// What the front end would show: the last status, buttons and tray image, and every box.
class ShownState final : public test::QuietView {
 public:
  void SetStatusText(const std::string& text) override { status = text; }
  void SetStartStopEnabled(bool start, bool stop) override {
    start_enabled = start;
    stop_enabled = stop;
  }
  void SetTrayState(TrayImage image, const std::string&) override { tray_image = image; }
  void ShowMessage(const std::string& text) override { messages.push_back(text); }
  void ShowAccountInfo(const std::vector<std::string>& lines) override { account_info = lines; }

  // Stopped as the user sees it: text, buttons and tray agree.
  bool ShowsStopped() const {
    // The defaults below (both buttons off, tray image running) make this false until the control
    // has really set the start button and the tray, so a view nobody updated can't pass as
    // stopped.
    return status == kStopped && start_enabled && !stop_enabled &&
           tray_image == TrayImage::kStopped;
  }

  std::string status;
  bool start_enabled = false;
  bool stop_enabled = false;
  TrayImage tray_image = TrayImage::kRunning;
  std::vector<std::string> messages;
  std::vector<std::string> account_info;
};

// True when something listens on the loopback port.
bool Listening(std::uint16_t port) {
  return SocketHelper::ConnectTcp(LoopbackAddress(), port).ok();
}

// Joins the real control, session and listeners to a scripted peer on loopback. Session events are
// delivered through loop_ to control_, which updates view_, so a test must run the loop before it
// can see the effect of an event.
class StopLoginTest : public ::testing::Test {
 protected:
  StopLoginTest() {
    Timings timings;
    timings.login_delay = 0ms;
    // Longer than the 5s default limit of RunUntil, so a wait that merely ran its full length
    // would fail a check instead of passing slowly.
    timings.control_wait = 10s;
    timings.between_reads = 500ms;
    timings.heartbeat_period = 1h;
    timings.logout_delay = 10ms;
    timings.blink_period = 20ms;
    // These timings are global to the process, so the destructor puts the defaults back for later
    // tests.
    SetTimings(timings);
    AppConfig record = test::ValidAccountRecord();
    record.local_http_port = test::FreeLoopbackPort();
    record.local_socks_port = test::FreeLoopbackPort();
    // Index 0 is the HTTP port and index 1 the SOCKS port; the listening checks probe both.
    ports_ = {static_cast<std::uint16_t>(record.local_http_port),
              static_cast<std::uint16_t>(record.local_socks_port)};
    // EXPECT rather than ASSERT, because a fatal assertion returns from its function and can't be
    // used in a constructor.
    EXPECT_TRUE(ConfigStore().WriteConfig(files_.config_path, record));
    // The peer's port is known only at run time, so the server list is written here, when server_
    // already exists.
    EXPECT_TRUE(ServerFile().WriteListText(
        files_.server_path, "1 peer scripted 127.0.0.1 " + std::to_string(server_.port()) + "|;"));
    loop_.SetEventHandler([this](const ServiceEvent& event) { control_.OnServiceEvent(event); });
    // Comes last, when both files are written and the event handler is in place.
    control_.Initialize();
  }
  ~StopLoginTest() override {
    // The handler captures this and uses control_, which is destroyed before loop_, so it is
    // detached first.
    loop_.SetEventHandler(nullptr);
    SetTimings(Timings{});
  }

  bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
    return loop_.RunUntil(done, limit);
  }
  void RunFor(std::chrono::milliseconds duration) {
    // The condition is never true, so the loop keeps delivering events for the whole duration.
    loop_.RunUntil([] { return false; }, duration);
  }
  // Plays the service's side of a login and stops just before the verdict, which each test then
  // sends, changes or holds back. It doesn't run loop_, so events from the session wait until the
  // test next does. The assertions are fatal, so the function must return void; a failure ends
  // this helper, not the calling test.
  void UpToTheLoginRequest() {
    ASSERT_TRUE(server_.Accept()) << "the client did not connect";
    ASSERT_TRUE(server_.Receive().has_value()) << "no hello";
    ASSERT_TRUE(server_.Send(test::AcceptedAnswer(StatusRecord::kHandshake, 0)));
    ASSERT_TRUE(server_.Receive().has_value()) << "no login request";
  }
  bool AnyPortOpen() { return Listening(ports_[0]) || Listening(ports_[1]); }
  // A start that logs in and opens both ports, then a stop that logs out.
  void StartWorksAgain() {
    control_.StartProxyService();
    UpToTheLoginRequest();
    ASSERT_TRUE(server_.Send(
        test::AcceptedAnswer(StatusRecord::kLoginAnswer, StatusRecord::kVersionCurrent)));
    ASSERT_TRUE(RunUntil([&] { return view_.status == kRunning; })) << view_.status;
    EXPECT_TRUE(Listening(ports_[0]) && Listening(ports_[1]));
    control_.StopProxyService();
    std::optional<Bytes> packet = server_.Receive();
    // One heartbeat may arrive ahead of the logout and is skipped. If nothing was received, the
    // empty optional matches neither packet and the next check fails.
    if (packet == Bytes{ShortCommand::kHeartbeat, 0}) packet = server_.Receive();
    EXPECT_EQ(packet, std::optional<Bytes>(kLogout));
    EXPECT_TRUE(RunUntil([&] { return view_.ShowsStopped(); }));
  }

  // Declaration order matters: the folder must exist before the two members that use its path, and
  // control_ comes last because it is built from view_, loop_, owner_, files_ and running_.
  // Destruction runs in reverse, so control_ goes first.
  test::TempFolder folder_;
  test::ScopedEnv key_home_{"XDG_CONFIG_HOME", folder_.path().string()};
  ClientFiles files_ = ClientFilesIn(folder_.path().string());
  ScriptedPeer server_;
  std::vector<std::uint16_t> ports_;
  EventLoop loop_;
  ShownState view_;
  AppConfig running_;
  ServiceOwner owner_{running_};
  ServiceControl control_{view_, loop_, owner_.parts(), files_, running_};
};

TEST_F(StopLoginTest, StopWhileTheServiceIsLateEndsStoppedForGood) {
  control_.StartProxyService();
  ASSERT_EQ(view_.status, kStarting);
  UpToTheLoginRequest();

  control_.StopProxyService();
  // Checked before the loop has run since the stop, so the view must change within the call itself
  // and not on a later event.
  EXPECT_TRUE(view_.ShowsStopped()) << "not stopped at once: " << view_.status;
  EXPECT_EQ(server_.Receive(), std::optional<Bytes>(kLogout)) << "the service saw no logout";
  // The service answers after all: nothing comes of it.
  server_.Send(test::AcceptedAnswer(StatusRecord::kLoginAnswer, StatusRecord::kVersionCurrent));
  // The stopped login is still pending until its end is delivered through the loop.
  ASSERT_TRUE(RunUntil([&] { return !control_.StoppedLoginPending(); }));
  // Gives a late event time to show up; without this pause the checks below could pass too early.
  RunFor(200ms);
  EXPECT_TRUE(view_.ShowsStopped()) << view_.status;
  // The streamed front() is evaluated only when the check fails, and then messages is not empty.
  EXPECT_TRUE(view_.messages.empty()) << view_.messages.front();
  EXPECT_FALSE(AnyPortOpen());
  EXPECT_TRUE(owner_.session().IsIdle());

  StartWorksAgain();
  EXPECT_TRUE(view_.messages.empty());
}

TEST_F(StopLoginTest, StartRightAfterTheStopBeginsOnceTheStoppedLoginHasEnded) {
  control_.StartProxyService();
  UpToTheLoginRequest();
  control_.StopProxyService();
  // The status shows starting at once, although the new connection is made only after the old
  // login has ended.
  control_.StartProxyService();  // before the stopped login has reported anything
  EXPECT_EQ(view_.status, kStarting);
  // Still read from the first connection, since the peer accepts the second one only in
  // UpToTheLoginRequest below.
  EXPECT_EQ(server_.Receive(), std::optional<Bytes>(kLogout));
  // No verdict was sent for the stopped login, so it has to end without one.
  ASSERT_TRUE(RunUntil([&] { return !control_.StoppedLoginPending(); }));
  UpToTheLoginRequest();  // the new attempt
  ASSERT_TRUE(server_.Send(
      test::AcceptedAnswer(StatusRecord::kLoginAnswer, StatusRecord::kVersionCurrent)));
  EXPECT_TRUE(RunUntil([&] { return view_.status == kRunning; })) << view_.status;
  EXPECT_TRUE(view_.messages.empty());
}

TEST_F(StopLoginTest, OtherVerdictLogsOutAndRestsWithTheFailureText) {
  control_.StartProxyService();
  UpToTheLoginRequest();
  // The login itself is accepted, but with a verdict other than kVersionCurrent.
  ASSERT_TRUE(
      server_.Send(test::AcceptedAnswer(StatusRecord::kLoginAnswer, StatusRecord::kMustUpgrade)));
  // Nobody called StopProxyService here, so the client must send this logout by itself.
  EXPECT_EQ(server_.Receive(), std::optional<Bytes>(kLogout)) << "the service saw no logout";
  ASSERT_TRUE(RunUntil([&] { return !view_.messages.empty(); }));
  // Comparing the whole list also proves that the box appeared only once.
  EXPECT_EQ(view_.messages, std::vector<std::string>{kLoginFailedText});
  EXPECT_TRUE(view_.ShowsStopped()) << view_.status;
  EXPECT_FALSE(AnyPortOpen());
  EXPECT_TRUE(owner_.session().IsIdle());

  // Cleared so that the last check covers only the second start.
  view_.messages.clear();
  StartWorksAgain();
  EXPECT_TRUE(view_.messages.empty());
}

}  // namespace
}  // namespace halyard
