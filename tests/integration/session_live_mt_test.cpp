// The real session client against the reference service on loopback.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "platform/service_event.h"
#include "server/reference_server.h"
#include "settings/md5_digest.h"
#include "support/event_recorder.h"
#include "support/eventually.h"
#include "support/loopback_server_options.h"
#include "support/temp_folder.h"
#include "tunnel/session_client.h"
#include "tunnel/timings.h"

namespace halyard {
namespace {

using namespace std::chrono_literals;

// Runs a real client and server in one process. The client reports through events_, so each test
// starts a session, then blocks on WaitFor for the event it expects and compares it with what
// server_ holds.
class SessionLiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_timings_ = CurrentTimings();
    // Starting from a copy keeps every timing not set below at its saved value.
    Timings timings = saved_timings_;
    timings.login_delay = 10ms;
    timings.control_wait = 5s;
    timings.between_reads = 2s;
    timings.heartbeat_period = 150ms;
    timings.logout_delay = 10ms;
    SetTimings(timings);

    ASSERT_FALSE(folder_.path().empty());
    // The temporary stream closes at the end of this statement, so the account line is on disk
    // before the server starts. It holds the MD5 hex of the password, the same form StartSession
    // gives the client.
    std::ofstream(folder_.File("accounts"))
        << "alice " << Md5Digest::Hex("alicepw") << " 2 10 2099-12-31 64\n";
    ServerOptions options = test::LoopbackServerOptions(folder_.File("accounts"));
    options.timings.idle = 5s;
    options.timings.close_grace = 1s;
    ASSERT_TRUE(server_.Start(options)) << server_.error();
  }
  // GoogleTest calls this even when an ASSERT in SetUp fails; the timings are saved first there,
  // so the restore is valid.
  void TearDown() override { SetTimings(saved_timings_); }

  // Starts a session for alice with `password`; false when the client would not start.
  bool StartSession(const std::string& password) {
    client_.Configure(htonl(INADDR_LOOPBACK), server_.ControlPort(), events_.target(), "alice",
                      Md5Digest::Hex(password), "halyard-server");
    // The last session's thread may still be ending.
    return test::Eventually([&] { return client_.Start(); }, 2s);
  }

  // Polls for up to two seconds, because the server may drop a session slightly after the client
  // reports its end.
  bool ServerSessionsBecome(std::size_t count) {
    return test::Eventually([&] { return server_.Sessions().size() == count; }, 2s);
  }

  Timings saved_timings_;
  // Members are destroyed in reverse order, so the folder outlives the server using its accounts
  // file, and the server outlives the client.
  test::TempFolder folder_;
  ReferenceServer server_;
  test::EventRecorder events_;
  SessionClient client_;  // after the log: it is destroyed first, joining its threads
};

TEST_F(SessionLiveTest, LogsInKeepsAliveGetsANoticeAndLogsOut) {
  ASSERT_TRUE(StartSession("alicepw"));
  const auto login = events_.WaitFor<event::LoginResult>();
  ASSERT_TRUE(login);
  ASSERT_EQ(login->code, kLoginOk);
  const auto info = events_.WaitFor<event::AccountInfo>();
  ASSERT_TRUE(info);
  ASSERT_EQ(info->lines.size(), 8u);
  EXPECT_EQ(info->lines.front(), "帐户名：alice");
  // The date comes from the account line written in SetUp.
  EXPECT_NE(info->lines.back().find("2099-12-31"), std::string::npos);
  // Must be fatal: the checks below index element 0.
  ASSERT_EQ(server_.Sessions().size(), 1u);
  SessionTicket ticket = client_.Ticket();
  EXPECT_EQ(ticket.session_id, server_.Sessions()[0].key.id);
  EXPECT_EQ(ticket.session_cookie, server_.Sessions()[0].key.cookie);

  // Several heartbeat periods: an unanswered heartbeat would show as a resend log line.
  std::this_thread::sleep_for(1s);
  // At 150 ms per heartbeat, the one-second sleep spans about six periods.
  for (const std::string& line : events_.LogLines()) {
    EXPECT_EQ(line.find("重发送心跳包"), std::string::npos) << line;
  }
  EXPECT_EQ(events_.Count<event::SessionLost>(), 0);

  // The /t is two plain characters, not a tab escape, and must arrive unchanged.
  const std::string notice = "维护通知/t今晚十点重启";
  ASSERT_EQ(server_.PushNotice("alice", notice), PushResult::kQueued);
  const auto shown = events_.WaitFor<event::ServerNotice>();
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->text, notice);

  ASSERT_TRUE(client_.Logout());
  const auto logged_out = events_.WaitFor<event::LoggedOut>();
  // A requested logout yields both events, the loss carrying the connection-lost reason.
  const auto lost = events_.WaitFor<event::SessionLost>();
  ASSERT_TRUE(logged_out && lost);
  EXPECT_EQ(logged_out->outcome, kLogoutSent);
  EXPECT_EQ(lost->reason, kReasonConnectionLost);
  EXPECT_TRUE(ServerSessionsBecome(0));
}

TEST_F(SessionLiveTest, ServerCloseNoticeEndsTheSessionWithItsReason) {
  ASSERT_TRUE(StartSession("alicepw"));
  const auto login = events_.WaitFor<event::LoginResult>();
  ASSERT_TRUE(login);
  ASSERT_EQ(login->code, kLoginOk);

  // The 3 is the reason the client must report back.
  ASSERT_EQ(server_.PushClose("alice", 3), PushResult::kQueued);
  const auto lost = events_.WaitFor<event::SessionLost>();
  ASSERT_TRUE(lost);
  EXPECT_EQ(lost->reason, 3);
  EXPECT_TRUE(ServerSessionsBecome(0));
}

TEST_F(SessionLiveTest, WrongPasswordIsRefusedWithItsCode) {
  // True here means only that the client started; the refusal arrives later as a LoginResult.
  ASSERT_TRUE(StartSession("not-the-password"));
  const auto login = events_.WaitFor<event::LoginResult>();
  ASSERT_TRUE(login);
  EXPECT_EQ(login->code, kRefusedWrongPassword);
  EXPECT_TRUE(client_.IsIdle());
  EXPECT_TRUE(server_.Sessions().empty());
  EXPECT_FALSE(events_.WaitFor<event::SessionLost>(300ms));  // a failed login ends there
}

}  // namespace
}  // namespace halyard
