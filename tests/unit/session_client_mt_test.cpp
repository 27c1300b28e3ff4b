/*
 * Runs a SessionClient against a scripted server on the loopback address and checks what it sends,
 * which events it posts and which state it keeps. The fixture starts the client, and the test
 * plays the server step by step: accept, answer the hello, take the login request, answer it, take
 * the first heartbeat. Two tables drive the ways a login and a running session can end, and single
 * tests cover heartbeats, logout, session checks and restarts. Events reach the test through a
 * recorder, and the client's delays come from shared timings that each fixture sets and puts back.
 * The last tests call the text builders directly, without a network.
 */
#include "tunnel/session_client.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/event_loop.h"
#include "platform/net.h"
#include "platform/service_event.h"
#include "support/event_recorder.h"
#include "support/loopback.h"
#include "support/scripted_peer.h"
#include "support/stalled_listener.h"
#include "tunnel/account_info.h"
#include "tunnel/control_messages.h"
#include "tunnel/result_text.h"
#include "tunnel/timings.h"

namespace halyard {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using test::EventRecorder;
using test::LoopbackAddress;
using test::ScriptedPeer;

// Exactly 32 characters, so it fills the digest field of the login request with no padding and no
// terminator.
constexpr char kDigest[] = "0123456789abcdef0123456789abcdef";
// A regular expression for the six hex digits that stand before the code in the failure log lines.
// The tables append the code itself, so code 0x19 must be logged as six digits followed by 19.
const std::string kStamp = "[0-9a-f]{6}";

// Records that it was stopped. The flag is atomic because the stop may come from one of the
// client's threads while the test thread reads it.
class FakeListener : public RunningListener {
 public:
  void Stop() override { stopped_ = true; }
  bool IsStopped() const override { return stopped_; }

 private:
  std::atomic<bool> stopped_{false};
};

// Short waits, apart from a heartbeat period of an hour: within a test only the heartbeat right
// after the login goes out, unless a fixture shortens the period or asks for a check. Tests about
// time-outs pass a smaller control_wait.
Timings TestTimings(std::chrono::milliseconds control_wait = 3s) {
  Timings timings;
  timings.login_delay = 0ms;
  timings.control_wait = control_wait;
  timings.between_reads = 500ms;
  timings.heartbeat_period = 1h;
  timings.logout_delay = 10ms;
  return timings;
}

// Copies the encoded record into a vector, the form in which the peer sends packets and hands them
// back, so the two compare directly.
Bytes Encode(const StatusRecord& record) {
  const auto bytes = record.Encode();
  return Bytes(bytes.begin(), bytes.end());
}

// Sets only the three fields the client judges an answer by; the others keep the record's
// defaults.
StatusRecord Answer(std::uint8_t kind, std::uint8_t verdict, std::uint8_t result) {
  StatusRecord record;
  record.kind = kind;
  record.version_verdict = verdict;
  record.result = result;
  return record;
}

// An accepted login with values the later checks rely on: 10 connections at 64 kb make 640 kb in
// total, and 3725 seconds are 1 hour, 2 minutes and 5 seconds. The cookie bytes count up from
// 0xA0, so a shifted or cut copy does not compare equal.
StatusRecord Accepted(std::uint8_t verdict) {
  StatusRecord record = Answer(StatusRecord::kLoginAnswer, verdict, StatusRecord::kAccepted);
  record.account_type = 0;
  record.max_connections = 10;
  record.remaining_seconds = 3725;
  record.bandwidth = 64;
  record.session_id = {1, 2, 3, 4};
  for (std::size_t i = 0; i < record.session_cookie.size(); ++i) {
    record.session_cookie[i] = static_cast<std::uint8_t>(0xA0 + i);
  }
  return record;
}

Bytes Short(std::uint8_t type, std::uint8_t value) { return Bytes{type, value}; }

// Byte 0 is the type and the text follows, with zeros up to the full record size. The text must
// fit in kSize - 1 bytes, since the copy does not check the length.
Bytes Notice(std::uint8_t type, const std::string& text) {
  Bytes notice(NoticeRecord::kSize, 0);
  notice[0] = type;
  std::copy(text.begin(), text.end(), notice.begin() + 1);
  return notice;
}

// Checks the client's login request byte for byte.
void ExpectLoginRequest(const std::optional<Bytes>& request) {
  ASSERT_TRUE(request.has_value()) << "no login request";
  // The size comes first because the checks below index into the packet. They cover the type at 0,
  // the name at 1 to 32, the digest at 33 to 64, the address at 65 to 68 and the version at 69 to
  // 72.
  ASSERT_EQ(request->size(), LoginRequest::kSize);
  EXPECT_EQ((*request)[0], 1);
  const std::string name(request->begin() + 1, request->begin() + 33);
  // The name field is 32 bytes wide: the five letters of "alice" and 27 zero bytes, compared as
  // well so that stray bytes after the name show up.
  EXPECT_EQ(name, std::string("alice") + std::string(27, '\0'));
  EXPECT_EQ(std::string(request->begin() + 33, request->begin() + 65), kDigest);
  std::uint32_t address = 0;
  // Copied byte by byte because offset 65 is not aligned for a 32-bit read; the bytes keep the
  // order they have in the packet.
  std::copy_n(request->begin() + 65, 4, reinterpret_cast<std::uint8_t*>(&address));
  EXPECT_EQ(address, LocalHostAddress());
  // The version bytes the service judges the client by: fixed, whatever the project's version.
  const Bytes version{0, 1, 0, 0};
  EXPECT_TRUE(std::equal(version.begin(), version.end(), request->begin() + 69));
}

// Holds one recorder, one scripted server and at most one client. The helpers are public because
// the scripts in the login table are lambdas outside the class and call them on the fixture.
class SessionTest : public ::testing::Test {
 public:
  SessionTest() { SetTimings(TestTimings()); }
  ~SessionTest() override {
    client_.reset();  // joins the client's threads while the recorder still runs
    // The timings are shared by the whole program, so they go back to their defaults only once no
    // client thread is left to read them.
    SetTimings(Timings{});
  }

  // Takes the port as a parameter so that a test can aim the client at something other than the
  // scripted server, such as a port where nobody listens.
  void StartClient(std::uint16_t port) {
    client_ = std::make_unique<SessionClient>();
    client_->Configure(LoopbackAddress(), port, recorder_.target(), "alice", kDigest, "东京1");
    ASSERT_TRUE(client_->Start());
  }
  void Connect() {
    StartClient(server_.port());
    ASSERT_TRUE(server_.Accept()) << "the client did not connect";
  }
  // The hello, the handshake answer and the login request.
  void Handshake() {
    const auto hello = server_.Receive();
    ASSERT_TRUE(hello.has_value());
    // The hello is a packet without payload: an empty vector means it came, while no value means
    // that nothing did.
    EXPECT_TRUE(hello->empty());
    ASSERT_TRUE(server_.Send(Encode(Answer(StatusRecord::kHandshake, 0, 0))));
    ExpectLoginRequest(server_.Receive());
  }
  // A whole login with verdict 1, up to the first heartbeat.
  void LogIn() {
    Connect();
    Handshake();
    ASSERT_TRUE(server_.Send(Encode(Accepted(StatusRecord::kVersionCurrent))));
    const auto result = recorder_.WaitFor<event::LoginResult>();
    ASSERT_TRUE(result.has_value());
    ASSERT_EQ(result->code, kLoginOk);
    // Taking the first heartbeat here means that the next packet a test receives is one its own
    // steps caused.
    ExpectHeartbeat();
  }
  void ExpectHeartbeat() {
    const auto heartbeat = server_.Receive();
    ASSERT_TRUE(heartbeat.has_value()) << "no heartbeat";
    EXPECT_EQ(*heartbeat, Short(ShortCommand::kHeartbeat, 0));
  }
  // The client's acknowledgement: a status record of `kind` with every other byte zero.
  void ExpectAcknowledgement(std::uint8_t kind) {
    const auto ack = server_.Receive();
    ASSERT_TRUE(ack.has_value()) << "no acknowledgement";
    Bytes expected(StatusRecord::kSize, 0);
    expected[0] = kind;
    EXPECT_EQ(*ack, expected);
  }
  // Uses EXPECT because the ASSERT macros work only in functions that return void; without an
  // event the result is 0 and the test has already failed.
  std::uint8_t SessionLostReason() {
    const auto lost = recorder_.WaitFor<event::SessionLost>();
    EXPECT_TRUE(lost.has_value()) << "no SessionLost";
    return lost ? lost->reason : 0;
  }

  // Members are destroyed in reverse order, so the recorder the client posts to goes last.
  EventRecorder recorder_;
  ScriptedPeer server_;
  // Held by pointer so that a test can destroy the client at a chosen moment and watch what its
  // destructor does.
  std::unique_ptr<SessionClient> client_;
};

// ---- login ----

struct LoginCase {
  // One login: the script plays the server from the moment the connection is accepted, and the
  // expected result also decides which half of the test's checks applies.
  const char* name;
  std::function<void(SessionTest&, ScriptedPeer&)> script;
  std::uint8_t expected_result;
  std::string log_pattern;  // a log line that must appear; empty for none
  std::chrono::milliseconds control_wait = 3s;
};

class LoginTest : public SessionTest, public ::testing::WithParamInterface<LoginCase> {
 public:
  void RunScript() { GetParam().script(*this, server_); }
};

// The payload takes the place of the handshake answer, so these logins end before the client sends
// its login request.
void AnswerHelloWith(ScriptedPeer& server, const Bytes& payload) {
  ASSERT_TRUE(server.Receive().has_value());
  ASSERT_TRUE(server.Send(payload));
}

void AnswerLoginWith(SessionTest& test, ScriptedPeer& server, const StatusRecord& answer) {
  test.Handshake();
  ASSERT_TRUE(server.Send(Encode(answer)));
}

// Refusal codes are logged in hex and lengths in decimal: result 34 shows as 22, a 45-byte answer
// as 45. Result 0x19 reaches the caller unchanged, but 34 is turned into kLoginFailed. An upgrade
// needs verdict 2 together with result 1; the same result with verdict 1 is a plain failure.
const LoginCase kLoginCases[] = {
    {"CurrentVersion", [](SessionTest& t, ScriptedPeer& s) { AnswerLoginWith(t, s, Accepted(1)); },
     kLoginOk, "alice 登录成功,时间:\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d"},
    {"NewerVersion", [](SessionTest& t, ScriptedPeer& s) { AnswerLoginWith(t, s, Accepted(3)); },
     kLoginNewerVersion, ""},
    {"Refused", [](SessionTest& t, ScriptedPeer& s) { AnswerLoginWith(t, s, Answer(1, 1, 0x19)); },
     0x19, "连接代理服务器失败!错误码:" + kStamp + "19"},
    {"RefusalCodeOfSuccessIsAFailure",
     [](SessionTest& t, ScriptedPeer& s) { AnswerLoginWith(t, s, Answer(1, 1, 34)); }, kLoginFailed,
     "连接代理服务器失败!错误码:" + kStamp + "22"},
    {"UnexpectedRecordIsAFailure",
     [](SessionTest& t, ScriptedPeer& s) {
       // A well-formed record of the wrong kind at this point fails the login, and its result
       // byte, 0, is the code in the log.
       AnswerLoginWith(t, s, Answer(StatusRecord::kHeartbeatAnswer, 0, 0));
     },
     kLoginFailed, "连接代理服务器失败!错误码:" + kStamp + "0"},
    {"UpgradeRequired",
     [](SessionTest& t, ScriptedPeer& s) { AnswerLoginWith(t, s, Answer(1, 2, 1)); },
     kLoginUpgradeRequired, ""},
    {"UpgradeAnswerWithoutVerdict2",
     [](SessionTest& t, ScriptedPeer& s) { AnswerLoginWith(t, s, Answer(1, 1, 1)); }, kLoginFailed,
     ""},
    {"AnswerOf45Bytes", [](SessionTest&, ScriptedPeer& s) { AnswerHelloWith(s, Bytes(45, 0)); },
     kLoginNoAnswer, "登录响应数据长度错误!错误码:" + kStamp + "45"},
    {"AnswerOf47Bytes", [](SessionTest&, ScriptedPeer& s) { AnswerHelloWith(s, Bytes(47, 0)); },
     kLoginNoAnswer, "登录响应数据长度错误!错误码:" + kStamp + "47"},
    {"AnswerOf1025Bytes", [](SessionTest&, ScriptedPeer& s) { AnswerHelloWith(s, Bytes(1025, 0)); },
     kLoginFailed, "接收服务器数据错误，错误码:" + kStamp + "1025"},
    {"ServerClosesAfterHello",
     [](SessionTest&, ScriptedPeer& s) {
       ASSERT_TRUE(s.Receive().has_value());
       // Ends only the server's sending side. The connection can still be read, so the test can
       // check afterwards that the client closed its end too.
       s.ShutdownWrite();
     },
     kLoginFailed, ""},
    {"SilentServer", [](SessionTest&, ScriptedPeer& s) { ASSERT_TRUE(s.Receive().has_value()); },
     kLoginNoAnswer, "", 300ms},
    {"HandshakeRepeated",
     [](SessionTest& t, ScriptedPeer& s) {
       t.Handshake();
       // A second handshake answer in place of the login answer makes the client repeat its
       // request, and the login can still succeed.
       ASSERT_TRUE(s.Send(Encode(Answer(StatusRecord::kHandshake, 0, 0))));
       ExpectLoginRequest(s.Receive());  // sent again
       ASSERT_TRUE(s.Send(Encode(Accepted(1))));
     },
     kLoginOk, ""},
};

TEST_P(LoginTest, EndsWithItsResult) {
  const LoginCase& login = GetParam();
  // Set before Connect starts the client, so that the case's own wait already holds for the first
  // answer.
  SetTimings(TestTimings(login.control_wait));
  Connect();
  RunScript();

  const auto result = recorder_.WaitFor<event::LoginResult>();
  ASSERT_TRUE(result.has_value()) << "no LoginResult";
  EXPECT_EQ(result->code, login.expected_result);
  if (!login.log_pattern.empty()) {
    recorder_.Flush();
    EXPECT_TRUE(recorder_.HasLogLine(login.log_pattern)) << "missing log line";
  }
  // Both results mean an accepted login. With the newer-version one the session runs as well, with
  // the same ticket and limits.
  const bool session_runs =
      login.expected_result == kLoginOk || login.expected_result == kLoginNewerVersion;
  EXPECT_EQ(client_->IsIdle(), !session_runs);
  if (session_runs) {
    const auto info = recorder_.WaitFor<event::AccountInfo>();
    ASSERT_TRUE(info.has_value());
    ASSERT_FALSE(info->lines.empty());
    EXPECT_EQ(info->lines.front(), "帐户名：alice");
    const SessionTicket ticket = client_->Ticket();
    EXPECT_EQ(ticket.session_id, Accepted(1).session_id);
    EXPECT_EQ(ticket.session_cookie, Accepted(1).session_cookie);
    EXPECT_EQ(client_->MaxConnections(), 10);
    EXPECT_EQ(client_->ConnectionBandwidth(), 64u);
    return;
  }
  // A failed login reports its result and nothing else; the time-out also asks for its box
  // first.
  client_.reset();
  recorder_.Flush();
  std::vector<std::string> expected{"LoginResult"};
  // Three cases end in kLoginNoAnswer, but only the time-out has no log pattern; the two answers
  // of wrong length log a line instead of asking for a box. The empty pattern therefore picks out
  // the time-out, and a new case with this result must keep to that.
  if (login.expected_result == kLoginNoAnswer && login.log_pattern.empty()) {
    expected.insert(expected.begin(), "ErrorMessage");
    // A wait of zero is enough because the client is gone and its events were flushed above.
    const auto box = recorder_.WaitFor<event::ErrorMessage>(0ms);
    ASSERT_TRUE(box.has_value());
    EXPECT_EQ(box->text, "登录请求超时!");
  }
  // Compares the whole list in order, so an extra event fails the case too. Log lines are not part
  // of the list, as the cases that log one expect the same single entry.
  EXPECT_EQ(recorder_.Kinds(), expected);
  EXPECT_TRUE(server_.ClientClosed()) << "a failed login leaves no connection open";
}

INSTANTIATE_TEST_SUITE_P(Cases, LoginTest, ::testing::ValuesIn(kLoginCases),
                         [](const auto& test_info) { return std::string(test_info.param.name); });

TEST_F(SessionTest, ConnectFailureIsReportedAsAByte) {
  // No Accept here: nobody listens on this port, so the connect itself fails and its code is what
  // the front end gets.
  StartClient(test::FreeLoopbackPort());
  const auto result = recorder_.WaitFor<event::LoginResult>();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->code, 254);
}

// Runs `work`, and ends the test program when it does not return within `limit` (a hang).
void RunBounded(const std::function<void()>& work, std::chrono::milliseconds limit) {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  std::thread worker([&] {
    work();
    // Setting the flag under the mutex keeps the waiting thread from missing it between its check
    // and its sleep.
    std::lock_guard lock(mutex);
    done = true;
    finished.notify_all();
  });
  std::unique_lock lock(mutex);
  if (!finished.wait_for(lock, limit, [&] { return done; })) {
    std::fprintf(stderr, "did not finish in time\n");
    // A failed assertion would not do: returning would destroy a thread that is still running and
    // locals it still refers to.
    std::abort();
  }
  lock.unlock();
  worker.join();
}

TEST_F(SessionTest, DestroyingTheClientWakesALogin) {
  // The wait of 60 s is far longer than the 10 s limit below, so the test passes only if
  // destruction wakes the login rather than letting it time out.
  SetTimings(TestTimings(60s));
  Connect();
  ASSERT_TRUE(server_.Receive().has_value());  // the hello, never answered
  RunBounded([&] { client_.reset(); }, 10s);
  recorder_.Flush();
  EXPECT_EQ(recorder_.Count<event::ErrorMessage>(), 0) << "no time-out box for a cut-short wait";
  EXPECT_TRUE(server_.ClientClosed());
}

// A server that silently drops connection attempts: a cancel and the client's end both cut
// the connect short instead of waiting for the system's connect time-out.
TEST_F(SessionTest, CancelAndDestructionEndAHangingConnect) {
  test::StalledListener stalled;
  ASSERT_NE(stalled.port, 0);
  StartClient(stalled.port);
  std::this_thread::sleep_for(200ms);  // into the connect
  ASSERT_TRUE(client_->CancelLogin());
  const auto result = recorder_.WaitFor<event::LoginResult>(5s);
  ASSERT_TRUE(result.has_value()) << "the cancel did not end the connect";
  EXPECT_EQ(result->code, kLoginFailed);

  ASSERT_TRUE(client_->Start());  // a new login connects again, with the interrupt cleared
  std::this_thread::sleep_for(200ms);
  RunBounded([&] { client_.reset(); }, 5s);
}

// ---- the running session ----

struct EndCase {
  // How a running session ends. The reason is what SessionLost must carry: the value of a close
  // notice, or kReasonConnectionLost when the server gave none.
  const char* name;
  Bytes payload;                    // the server's last packet; empty: the server closes
  std::optional<std::uint8_t> ack;  // the acknowledgement the client sends for it
  std::string log_pattern;          // empty: no failure line
  std::uint8_t reason;
};

class SessionEndTest : public SessionTest, public ::testing::WithParamInterface<EndCase> {};

// The close reason is logged in hex (0x1A as 1a), packet lengths in decimal. The two length lines
// also differ in their comma: an unknown length is logged with an ASCII comma, an oversized packet
// with a full-width one, so the patterns must not be merged.
const EndCase kEndCases[] = {
    {"CloseNotice", Short(ShortCommand::kClose, 3), StatusRecord::kCloseAcknowledge,
     "代理服务器已经关闭了连接,错误码:" + kStamp + "3", 3},
    {"CloseNoticeInHex", Short(ShortCommand::kClose, 0x1A), StatusRecord::kCloseAcknowledge,
     "代理服务器已经关闭了连接,错误码:" + kStamp + "1a", 0x1A},
    {"PacketOfUnknownLength", Bytes(100, 0), std::nullopt,
     "接收服务器数据错误,错误码:" + kStamp + "100", kReasonConnectionLost},
    {"OversizedPacket", Bytes(2000, 0), std::nullopt,
     "接收服务器数据错误，错误码:" + kStamp + "2000", kReasonConnectionLost},
    {"ServerCloses", Bytes{}, std::nullopt, "", kReasonConnectionLost},
};

TEST_P(SessionEndTest, StopsListenersAndReportsTheReason) {
  const EndCase& end = GetParam();
  LogIn();
  // The client keeps a plain pointer to this local object while the session runs; waiting for
  // SessionLost below makes sure the session has ended before the object goes.
  FakeListener listener;
  EXPECT_FALSE(client_->AddRunningListener(nullptr));
  EXPECT_TRUE(client_->AddRunningListener(&listener));

  if (end.payload.empty()) {
    server_.CloseConnection();
  } else {
    ASSERT_TRUE(server_.Send(end.payload));
  }
  // Taken before the other checks, because ClientClosed further down expects the end of the
  // connection to be the next thing the client sends.
  if (end.ack) ExpectAcknowledgement(*end.ack);
  EXPECT_EQ(SessionLostReason(), end.reason);
  recorder_.Flush();

  if (end.log_pattern.empty()) {
    EXPECT_EQ(recorder_.LogLines().size(), 2u);  // the handshake and the login lines only
  } else {
    EXPECT_TRUE(recorder_.HasLogLine(end.log_pattern)) << "missing log line";
  }
  EXPECT_TRUE(listener.IsStopped());
  // The end clears everything the login had set: limits, bandwidth and ticket are back to zero, so
  // nothing can go on using the old session.
  EXPECT_TRUE(client_->IsIdle());
  EXPECT_EQ(client_->MaxConnections(), 0);
  EXPECT_EQ(client_->ConnectionBandwidth(), 0u);
  EXPECT_EQ(client_->Ticket().session_id, SessionId{});
  EXPECT_EQ(client_->Ticket().session_cookie, SessionCookie{});
  // When the server itself closed, it has no connection left on which to see the client's end.
  if (!end.payload.empty()) {
    EXPECT_TRUE(server_.ClientClosed());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SessionEndTest, ::testing::ValuesIn(kEndCases),
                         [](const auto& test_info) { return std::string(test_info.param.name); });

TEST_F(SessionTest, SilentServerEndsTheSessionAtTheWait) {
  // The same wait bounds the login answers and the silence in a running session. The next
  // heartbeat is an hour away, so it is this wait and not the heartbeat limit that ends the
  // session.
  SetTimings(TestTimings(400ms));
  LogIn();
  EXPECT_EQ(SessionLostReason(), kReasonConnectionLost);
  recorder_.Flush();
  EXPECT_TRUE(recorder_.HasLogLine("检测SOCKET错误，错误码:" + kStamp + "0"));
}

TEST_F(SessionTest, NoticesAreAcknowledgedAndPosted) {
  LogIn();
  // The "/t" is two ordinary characters, and the client must pass them on unchanged.
  const std::string text = "维护通知/t今晚十点重启";
  for (std::uint8_t type : {3, 5}) {
    SCOPED_TRACE(type);
    // Marks the position in the recording, so that the second round waits for its own notice and
    // does not find the first one again.
    const std::size_t before = recorder_.Size();
    ASSERT_TRUE(server_.Send(Notice(type, text)));
    ExpectAcknowledgement(StatusRecord::kNoticeAcknowledge);
    const auto notice = recorder_.WaitFor<event::ServerNotice>(5s, before);
    ASSERT_TRUE(notice.has_value());
    EXPECT_EQ(notice->text, text);  // the test locale's code set is UTF-8
  }
  EXPECT_FALSE(client_->IsIdle());
}

TEST_F(SessionTest, IgnoredPacketsKeepTheSession) {
  LogIn();
  // Three packets that ask nothing of a running session: a short heartbeat, a notice of type 1
  // (types 3 and 5 are the ones posted above) and a late handshake record.
  ASSERT_TRUE(server_.Send(Short(ShortCommand::kHeartbeat, 0)));
  ASSERT_TRUE(server_.Send(Notice(1, "ignored")));
  ASSERT_TRUE(server_.Send(Encode(Answer(StatusRecord::kHandshake, 0, 0))));
  ASSERT_TRUE(server_.Send(Short(ShortCommand::kClose, 5)));
  // The first thing the client answers is the close notice, the last packet.
  ExpectAcknowledgement(StatusRecord::kCloseAcknowledge);
  EXPECT_EQ(SessionLostReason(), 5);
  recorder_.Flush();
  EXPECT_EQ(recorder_.Count<event::ServerNotice>(), 0);
  EXPECT_EQ(recorder_.Count<event::SessionLost>(), 1);
}

// What a relay asks when its server connection ends: whether its session ended with it. The
// control connection's end counts before the session thread has read it, and a ticket of
// another session counts as ended.
TEST_F(SessionTest, ASessionIsEndingOnceItsControlConnectionHangsUp) {
  LogIn();
  const SessionTicket ticket = client_->Ticket();
  EXPECT_FALSE(client_->SessionEnding(ticket, 0ms));
  SessionTicket other = ticket;
  // Flips one bit of the cookie and leaves the session id alone, which shows that the id by itself
  // does not identify a session.
  other.session_cookie[0] ^= 1;
  EXPECT_TRUE(client_->SessionEnding(other, 0ms));
  server_.CloseConnection();
  // The hang-up needs a moment to arrive, so this call may wait up to 10 s, while those with 0 ms
  // ask about the present state.
  EXPECT_TRUE(client_->SessionEnding(ticket, 10s)) << "the hang-up was not seen";
  EXPECT_EQ(SessionLostReason(), kReasonConnectionLost);
  EXPECT_TRUE(client_->SessionEnding(ticket, 0ms));
}

// Heartbeats every 100 ms; the server answers each with a kind-4 record of `result`.
class HeartbeatTest : public SessionTest {
 protected:
  // The base constructor has already set the test timings; only the period is changed here, before
  // a client starts.
  HeartbeatTest() {
    Timings timings = TestTimings();
    timings.heartbeat_period = 100ms;
    SetTimings(timings);
  }
  // Needs a heartbeat that was received but not answered, which LogIn leaves behind. Each round
  // answers it and takes the next, so one is again unanswered on return.
  void AnswerHeartbeats(int count, std::uint8_t result) {
    for (int i = 0; i < count; ++i) {
      ASSERT_TRUE(server_.Send(Encode(Answer(StatusRecord::kHeartbeatAnswer, 0, result))));
      ExpectHeartbeat();
    }
  }
};

TEST_F(HeartbeatTest, AnsweredHeartbeatsKeepTheSession) {
  // Each answer goes out once the heartbeat before it has come and has two periods to be read
  // before a resend is logged. A loaded machine stalls a thread for longer than 100 ms now and
  // then; it does not for a second.
  Timings timings = CurrentTimings();
  timings.heartbeat_period = 500ms;
  SetTimings(timings);
  LogIn();
  // With the one from LogIn this makes seven heartbeats, more than the five after which an
  // unanswered session ends.
  AnswerHeartbeats(6, 0);
  recorder_.Flush();
  for (const std::string& line : recorder_.LogLines()) {
    EXPECT_EQ(line.find("重发送心跳包"), std::string::npos) << line;
  }
  EXPECT_EQ(recorder_.Count<event::SessionLost>(), 0);
  EXPECT_FALSE(client_->IsIdle());
}

TEST_F(HeartbeatTest, AnswersWithAFailureResultDoNotCount) {
  LogIn();                 // heartbeat 1
  // Because result 1 does not reset the count, the session ends as if nobody had answered: five
  // heartbeats, resend lines numbered 2 to 4, then the time-out line in place of a sixth
  // heartbeat.
  AnswerHeartbeats(4, 1);  // heartbeats 2 to 5
  EXPECT_EQ(SessionLostReason(), kReasonConnectionLost);
  EXPECT_TRUE(server_.ClientClosed()) << "a sixth heartbeat was sent";
  recorder_.Flush();
  std::vector<std::string> lines = recorder_.LogLines();
  lines.erase(lines.begin(), lines.begin() + 2);  // the handshake and login lines
  EXPECT_EQ(lines,
            (std::vector<std::string>{"重发送心跳包,重发次数:2", "重发送心跳包,重发次数:3",
                                      "重发送心跳包,重发次数:4", "接收心跳包响应超时，连接断开"}));
}

TEST_F(SessionTest, UserStopLogsOutAndEndsTheSession) {
  LogIn();
  ASSERT_TRUE(client_->Logout());
  const auto logout = server_.Receive();
  ASSERT_TRUE(logout.has_value());
  EXPECT_EQ(*logout, Short(ShortCommand::kClose, ShortCommand::kLogoutValue));
  const auto logged_out = recorder_.WaitFor<event::LoggedOut>();
  ASSERT_TRUE(logged_out.has_value());
  EXPECT_EQ(logged_out->outcome, kLogoutSent);
  // A logout the user asked for reports the same reason as a lost connection; LoggedOut is what
  // tells the two apart.
  EXPECT_EQ(SessionLostReason(), kReasonConnectionLost);
  EXPECT_TRUE(client_->IsIdle());

  // With no connection left, a second logout only reports that.
  const std::size_t before = recorder_.Size();
  ASSERT_TRUE(client_->Logout());  // the first one finished before its event
  const auto second = recorder_.WaitFor<event::LoggedOut>(5s, before);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->outcome, kLogoutNoConnection);
}

TEST_F(SessionTest, ListenerRegisteredAfterTheEndIsStopped) {
  LogIn();
  ASSERT_TRUE(server_.Send(Short(ShortCommand::kClose, 6)));
  EXPECT_EQ(SessionLostReason(), 6);
  // A listener that registers too late is refused and also stopped by the call, so one that was
  // just starting when the session ended does not go on running.
  FakeListener late;
  EXPECT_FALSE(client_->AddRunningListener(&late));
  EXPECT_TRUE(late.IsStopped());
}

TEST_F(SessionTest, NewSessionAfterTheEnd) {
  LogIn();
  server_.CloseConnection();
  EXPECT_EQ(SessionLostReason(), kReasonConnectionLost);
  // The first login's result is still in the recording; waiting from here on finds only the second
  // one.
  const std::size_t before = recorder_.Size();
  // The finished session thread is joined by the next start.
  for (int i = 0; i < 50 && !client_->Start(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(server_.Accept());
  Handshake();
  ASSERT_TRUE(server_.Send(Encode(Accepted(3))));
  const auto result = recorder_.WaitFor<event::LoginResult>(5s, before);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->code, kLoginNewerVersion);
}

// ---- checks after a resume or a network change ----

class SessionCheckTest : public SessionTest {
 protected:
  // The heartbeat period stays at an hour, so a heartbeat after LogIn can only come from a check.
  SessionCheckTest() {
    Timings timings = TestTimings();
    timings.check_wait = 300ms;
    SetTimings(timings);
  }
  bool Check() {
    bool checking = false;
    // Runs the check on the thread of the recorder's target. The lambda writes to a local
    // variable, which relies on RunOnTarget returning only after the lambda has run.
    recorder_.RunOnTarget([&] { checking = client_->CheckSession(); });
    return checking;
  }
};

TEST_F(SessionCheckTest, AnAnsweredCheckLeavesTheSessionAlone) {
  LogIn();
  ASSERT_TRUE(Check());
  ExpectHeartbeat();
  ASSERT_TRUE(server_.Send(Encode(Answer(StatusRecord::kHeartbeatAnswer, 0, 0))));
  std::this_thread::sleep_for(600ms);  // twice the check's deadline
  recorder_.Flush();
  EXPECT_EQ(recorder_.Count<event::SessionLost>(), 0);
  EXPECT_FALSE(client_->IsIdle());
  EXPECT_FALSE(client_->EndedByCheck());
}

TEST_F(SessionCheckTest, AnUnansweredCheckEndsTheSessionAsTheHeartbeatLimitDoes) {
  LogIn();
  ASSERT_TRUE(Check());
  ExpectHeartbeat();
  // A second signal while the first check waits sends nothing more.
  ASSERT_TRUE(Check());
  EXPECT_EQ(SessionLostReason(), kReasonConnectionLost);
  EXPECT_TRUE(client_->EndedByCheck());
  EXPECT_TRUE(server_.ClientClosed()) << "something but the one heartbeat was sent";
  recorder_.Flush();
  // The same line as at the heartbeat limit; only EndedByCheck shows which of the two ended the
  // session.
  EXPECT_TRUE(recorder_.HasLogLine("接收心跳包响应超时，连接断开"));
  // With no session there is nothing to check.
  EXPECT_FALSE(Check());
}

// The server holds a session until its connection ends, and the end the client sent while the
// path was cut may never have arrived: the next login that reaches the server resets it.
TEST_F(SessionCheckTest, TheNextLoginResetsTheConnectionOfASessionACheckEnded) {
  LogIn();
  ASSERT_TRUE(Check());
  ExpectHeartbeat();
  EXPECT_EQ(SessionLostReason(), kReasonConnectionLost);
  EXPECT_TRUE(server_.ClientClosed());
  // Takes the old connection out of the server object, so that accepting the new one neither
  // closes nor replaces it and its state can still be watched.
  const Socket old_connection = server_.TakeConnection();
  const auto state = [&] {
    tcp_info info{};
    socklen_t size = sizeof info;
    EXPECT_EQ(::getsockopt(old_connection.fd(), IPPROTO_TCP, TCP_INFO, &info, &size), 0);
    return static_cast<int>(info.tcpi_state);
  };
  // In CLOSE_WAIT the client's orderly end has arrived and this side is still open. A reset moves
  // the socket on to CLOSE, and the loop below waits up to 3 s (300 times 10 ms) for that.
  EXPECT_EQ(state(), TCP_CLOSE_WAIT) << "the old connection was reset before a new login";

  for (int i = 0; i < 50 && !client_->Start(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(server_.Accept());
  bool reset = false;
  for (int i = 0; i < 300 && !reset; ++i) {
    reset = state() == TCP_CLOSE;
    if (!reset) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(reset) << "the old connection was left to the server's own time-out";
  // The new login gets its first answer only here, after the wait for the reset, so reaching the
  // server must be enough to bring the reset about.
  Handshake();
}

// ---- texts ----

TEST(AccountInfoTest, TimedAccount) {
  // Account type 0 is billed by time: the last line turns 3725 s into 1 hour 2 minutes and drops
  // the 5 seconds, and the total bandwidth is 10 times 64 kb.
  StatusRecord answer = Accepted(1);
  EXPECT_EQ(BuildAccountInfo(answer, "alice", "东京1", "2024-01-02 03:04:05"),
            (std::vector<std::string>{"帐户名：alice", "帐户类型：计时用户", "登录的服务器：东京1",
                                      "登录时间：2024-01-02 03:04:05", "帐户最大连接数：10",
                                      "帐户可使用总带宽：640 kb", "每连接可使用带宽：64 kb",
                                      "本次登录后帐户剩余时间： 1小时2分"}));
}

TEST(AccountInfoTest, TypeAndTimeLine) {
  struct Case {
    std::uint8_t type;
    const char* type_line;
    const char* time_line;
  };
  // Type 5 shows the remaining time with a wording for the day, type 2 the expiry date. The
  // unknown type 9 gets an empty type text and still the date line, so the number of lines stays
  // at eight.
  const Case cases[] = {
      {5, "帐户类型：每日限时使用用户", "本次登录后本日帐户剩余时间： 1小时2分"},
      {2, "帐户类型：包月用户", "包时(年月季度)帐户到期日期： 2025-12-31"},
      {9, "帐户类型：", "包时(年月季度)帐户到期日期： 2025-12-31"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    StatusRecord answer = Accepted(1);
    answer.account_type = c.type;
    const std::string date = "2025-12-31";  // all ten bytes of the field, no terminator
    std::copy(date.begin(), date.end(), answer.expiry_date.begin());
    const std::vector<std::string> lines = BuildAccountInfo(answer, "alice", "s", "t");
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[1], c.type_line);
    EXPECT_EQ(lines.back(), c.time_line);
  }
}

TEST(AccountInfoTest, TotalBandwidthDoesNotWrap) {
  StatusRecord answer = Accepted(1);
  // The largest values of both fields: 65535 times 4294967295 is 281470681677825. In 32 bits the
  // product would wrap to 4294901761, so it has to be formed in 64.
  answer.max_connections = 65535;
  answer.bandwidth = 0xFFFFFFFF;
  EXPECT_EQ(BuildAccountInfo(answer, "a", "s", "t")[5], "帐户可使用总带宽：281470681677825 kb");
}

// The first argument picks the table: 0 for login results, 1 for the reasons a session ended. The
// code is cut to a byte, so 281 reads as 25, and another table number gives an empty text.
TEST(ResultTextTest, KnownAndUnknownCodes) {
  EXPECT_EQ(ResultText(1, 170), "与服务器连接异常断开 !");
  EXPECT_EQ(ResultText(1, 7), "与服务器网络连接异常断开 !");
  EXPECT_EQ(ResultText(1, 3), "用户资料已修改，请重新登录!");
  EXPECT_EQ(ResultText(0, 1), "登录服务器失败， 请稍后登录或选择别的服务器登录!");
  EXPECT_EQ(ResultText(0, 0x19), "当前服务器用户数满，请选择别的服务器登录!");
  EXPECT_EQ(ResultText(0, 34), "本软件有新版本，为了让您更好的使用，请尽快更新至最新版本!");
  EXPECT_EQ(ResultText(0, 256 + 25), ResultText(0, 25));  // taken as a byte
  EXPECT_EQ(ResultText(2, 0), "");
}

}  // namespace
}  // namespace halyard
