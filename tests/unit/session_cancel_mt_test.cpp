// Logins that must not go on: one the user cancels, and one accepted with a version verdict
// the client cannot keep a session for. Either way the service learns of the end (the logout
// goes out once the login request has), the session is left idle and a new login works.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "platform/service_event.h"
#include "support/event_recorder.h"
#include "support/login_answers.h"
#include "support/loopback.h"
#include "support/scripted_peer.h"
#include "tunnel/control_messages.h"
#include "tunnel/session_client.h"
#include "tunnel/timings.h"

namespace halyard {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using test::EventRecorder;
using test::LoopbackAddress;
using test::ScriptedPeer;

const Bytes kLogout{ShortCommand::kClose, ShortCommand::kLogoutValue};

class LoginEndTest : public ::testing::Test {
 protected:
  explicit LoginEndTest(std::chrono::milliseconds login_delay = 0ms) {
    Timings timings;
    timings.login_delay = login_delay;
    timings.control_wait = 5s;
    timings.between_reads = 500ms;
    timings.heartbeat_period = 1h;
    timings.logout_delay = 10ms;
    SetTimings(timings);
    client_.Configure(LoopbackAddress(), server_.port(), recorder_.target(), "alice",
                      "0123456789abcdef0123456789abcdef", "s1");
  }
  ~LoginEndTest() override { SetTimings(Timings{}); }

  // Accepts the client's connection, answers the hello and takes the login request.
  void UpToTheLoginRequest() {
    ASSERT_TRUE(server_.Accept());
    ASSERT_TRUE(server_.Receive().has_value()) << "no hello";
    ASSERT_TRUE(server_.Send(test::AcceptedAnswer(StatusRecord::kHandshake, 0)));
    const auto request = server_.Receive();
    ASSERT_TRUE(request.has_value()) << "no login request";
    ASSERT_EQ(request->size(), LoginRequest::kSize);
  }
  std::optional<std::uint8_t> LoginResult(std::size_t from = 0) {
    const auto result = recorder_.WaitFor<event::LoginResult>(5s, from);
    if (!result) return std::nullopt;
    return result->code;
  }
  // The next start logs in as usual.
  void LogsInAgain() {
    const std::size_t from = recorder_.Size();
    bool started = false;
    for (int i = 0; i < 100 && !(started = client_.Start()); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(started) << "the earlier login still holds the session";
    UpToTheLoginRequest();
    ASSERT_TRUE(server_.Send(
        test::AcceptedAnswer(StatusRecord::kLoginAnswer, StatusRecord::kVersionCurrent)));
    EXPECT_EQ(LoginResult(from), std::optional<std::uint8_t>(kLoginOk));
    EXPECT_FALSE(client_.IsIdle());
  }

  EventRecorder recorder_;  // first: it outlives the client's threads
  ScriptedPeer server_;
  SessionClient client_;
};

TEST_F(LoginEndTest, CancelWhileTheServiceIsLateLogsOutAndReportsAFailure) {
  ASSERT_TRUE(client_.Start());
  UpToTheLoginRequest();
  ASSERT_TRUE(client_.CancelLogin());

  EXPECT_EQ(server_.Receive(), std::optional<Bytes>(kLogout)) << "the service saw no logout";
  EXPECT_TRUE(server_.ClientClosed());
  EXPECT_EQ(LoginResult(), std::optional<std::uint8_t>(kLoginFailed));
  EXPECT_TRUE(client_.IsIdle());
  // The late answer finds the connection gone and completes nothing.
  server_.Send(test::AcceptedAnswer(StatusRecord::kLoginAnswer, StatusRecord::kVersionCurrent));
  recorder_.Flush();
  EXPECT_EQ(recorder_.Kinds(), std::vector<std::string>{"LoginResult"});  // no box, no session
  EXPECT_FALSE(client_.CancelLogin()) << "nothing left to cancel";
  LogsInAgain();
}

TEST_F(LoginEndTest, CancelAfterTheAnswerCameIsAlsoLoggedOut) {
  ASSERT_TRUE(client_.Start());
  UpToTheLoginRequest();
  // The answer and the cancel meet: whichever the client sees first, the service sees a logout.
  ASSERT_TRUE(server_.Send(
      test::AcceptedAnswer(StatusRecord::kLoginAnswer, StatusRecord::kVersionCurrent)));
  const bool cancelled = client_.CancelLogin();
  const auto result = LoginResult();
  ASSERT_TRUE(result.has_value());
  if (!cancelled) {
    // The login came through first: the session runs until a logout.
    EXPECT_EQ(*result, kLoginOk);
    ASSERT_TRUE(client_.Logout());
  } else {
    EXPECT_EQ(*result, kLoginFailed);
    EXPECT_TRUE(client_.IsIdle());
    EXPECT_EQ(client_.Ticket().session_id, SessionId{});
  }
  std::optional<Bytes> packet = server_.Receive();
  if (packet == Bytes{ShortCommand::kHeartbeat, 0}) packet = server_.Receive();
  EXPECT_EQ(packet, std::optional<Bytes>(kLogout));
}

TEST_F(LoginEndTest, CancelBeforeTheRequestClosesWithoutALogout) {
  ASSERT_TRUE(client_.Start());
  ASSERT_TRUE(server_.Accept());
  ASSERT_TRUE(server_.Receive().has_value()) << "no hello";
  ASSERT_TRUE(client_.CancelLogin());  // the handshake answer never came
  EXPECT_TRUE(server_.ClientClosed()) << "something was sent after the hello";
  EXPECT_EQ(LoginResult(), std::optional<std::uint8_t>(kLoginFailed));
  EXPECT_TRUE(client_.IsIdle());
}

TEST_F(LoginEndTest, OtherVerdictLogsOutAndLeavesTheSessionIdle) {
  ASSERT_TRUE(client_.Start());
  UpToTheLoginRequest();
  ASSERT_TRUE(
      server_.Send(test::AcceptedAnswer(StatusRecord::kLoginAnswer, StatusRecord::kMustUpgrade)));
  EXPECT_EQ(server_.Receive(), std::optional<Bytes>(kLogout)) << "the service saw no logout";
  EXPECT_TRUE(server_.ClientClosed());
  EXPECT_EQ(LoginResult(), std::optional<std::uint8_t>(kLoginOtherVerdict));
  // Idle before the result is posted: a front end may start again as soon as it sees it.
  EXPECT_TRUE(client_.IsIdle());
  EXPECT_EQ(client_.MaxConnections(), 0);
  EXPECT_EQ(client_.Ticket().session_id, SessionId{});
  recorder_.Flush();
  EXPECT_EQ(recorder_.Count<event::SessionLost>(), 0);
  LogsInAgain();
}

class SlowLoginTest : public LoginEndTest {
 protected:
  SlowLoginTest() : LoginEndTest(30s) {}
};

TEST_F(SlowLoginTest, CancelDuringThePauseEndsItWithoutConnecting) {
  ASSERT_TRUE(client_.Start());
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(client_.CancelLogin());
  EXPECT_EQ(LoginResult(), std::optional<std::uint8_t>(kLoginFailed));  // within 5 s, not 30
  EXPECT_FALSE(server_.Accept(200ms)) << "the cancelled login connected";
}

}  // namespace
}  // namespace halyard
