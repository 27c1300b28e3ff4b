// The reference service against scripted clients over loopback.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"
#include "server/admin/admin_client.h"
#include "server/reference_server.h"
#include "server/sessions/accounts_file.h"
#include "server/sessions/session_table.h"
#include "settings/des_cipher.h"
#include "settings/md5_digest.h"
#include "support/control_client.h"
#include "support/eventually.h"
#include "support/loopback_server_options.h"
#include "support/temp_folder.h"
#include "tunnel/control_messages.h"
#include "tunnel/packet_reader.h"
#include "tunnel/packet_writer.h"
#include "tunnel/socket_helper.h"
#include "tunnel/stream_io.h"

namespace halyard {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using test::ControlClient;

// In network byte order, the form in which a sockaddr_in holds an address.
std::uint32_t Loopback() { return htonl(INADDR_LOOPBACK); }

// The temporary stream is destroyed at the end of the statement, so the text is flushed and the
// file closed before the caller lets a server read it. An existing file is overwritten.
void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

Bytes Short(std::uint8_t type, std::uint8_t value) { return {type, value}; }
// Just the kind is set and the other fields keep their defaults, yet the full fixed-size record is
// sent, unlike the two bytes of Short().
Bytes Acknowledge(std::uint8_t kind) {
  StatusRecord record;
  record.kind = kind;
  auto bytes = record.Encode();
  return Bytes(bytes.begin(), bytes.end());
}

// The result byte of a login answer; -1 when none came.
int Result(const std::optional<StatusRecord>& answer) { return answer ? answer->result : -1; }

bool IsAllZero(const std::uint8_t* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

// Waits (bounded) until the server's session list has `count` entries.
bool SessionCountBecomes(const ReferenceServer& server, std::size_t count) {
  // Polling spares callers from assuming that a session has left the list by the moment its client
  // sees the connection close.
  return test::Eventually([&] { return server.Sessions().size() == count; }, 5s, 50ms);
}

// The fifth column depends on the type: the accounts of types 2 and 3 have an expiry date, those
// of types 0 and 5 a number of seconds. "old" and "spent" are expired from the start, and "brief"
// has two seconds to use up. The comment, the blank line and the uneven spacing also exercise the
// parser.
constexpr char kAccounts[] =
    "# name md5 type max remaining_or_expiry bandwidth\n"
    "alice PLACEHOLDER_ALICE 2 10 2099-12-31 64\n"
    "\n"
    "bob   PLACEHOLDER_BOB 0 3 3725 128   # timed\n"
    "old   PLACEHOLDER_OLD 3 5 2001-01-01 64\n"
    "spent PLACEHOLDER_SPENT 5 5 0 64\n"
    "brief PLACEHOLDER_BRIEF 0 2 2 32\n";

std::string AccountsText() {
  std::string text = kAccounts;
  auto put = [&](const std::string& placeholder, const std::string& password) {
    // Each placeholder must occur in kAccounts. If one is missing, find() returns npos and
    // replace() throws std::out_of_range, so the table and the calls below have to change
    // together.
    text.replace(text.find(placeholder), placeholder.size(), Md5Digest::Hex(password));
  };
  put("PLACEHOLDER_ALICE", "alicepw");
  put("PLACEHOLDER_BOB", "bobpw");
  put("PLACEHOLDER_OLD", "oldpw");
  put("PLACEHOLDER_SPENT", "spentpw");
  put("PLACEHOLDER_BRIEF", "briefpw");
  return text;
}

// The server is not started in SetUp(), so each test can adjust Options() first. `folder_` is
// declared before `server_` and is therefore destroyed after it, which keeps the accounts file and
// any admin socket in place while the server shuts down.
class ReferenceServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.path().empty());
    WriteText(folder_.File("accounts"), AccountsText());
  }

  // Limits are cut to a few seconds so that tests waiting for a close finish quickly. Each call
  // builds a new object, so a test's changes do not carry over into another server's options.
  ServerOptions Options() const {
    ServerOptions options = test::LoopbackServerOptions(folder_.File("accounts"));
    options.timings.idle = 5s;
    options.timings.between_reads = 1s;
    options.timings.send_wait = 2s;
    options.timings.close_grace = 1s;
    options.timings.admin_io = 2s;
    return options;
  }
  // A failed ASSERT here returns from this helper alone; the test body continues and then fails at
  // its first connection.
  void Start(const ServerOptions& options) {
    ASSERT_TRUE(server_.Start(options)) << server_.error();
  }
  void Start() { Start(Options()); }

  test::TempFolder folder_;
  ReferenceServer server_;
};

TEST_F(ReferenceServerTest, LoginAnswerCarriesTheAccountAndAFreshSession) {
  Start();
  ControlClient alice(server_.ControlPort());
  ControlClient bob(server_.ControlPort());
  std::optional<StatusRecord> dated = alice.LogIn("alice", "alicepw");
  std::optional<StatusRecord> timed = bob.LogIn("bob", "bobpw");
  // Both answers are dereferenced from here on, so the test stops if either login went unanswered.
  ASSERT_TRUE(dated && timed);

  EXPECT_EQ(dated->kind, StatusRecord::kLoginAnswer);
  EXPECT_EQ(dated->version_verdict, StatusRecord::kVersionCurrent);
  EXPECT_EQ(dated->result, StatusRecord::kAccepted);
  EXPECT_EQ(dated->account_type, 2);
  EXPECT_EQ(dated->max_connections, 10);
  // A dated account reports its date. The timed one below reports 3725 seconds and an empty date
  // text, so a client can tell the two kinds apart.
  EXPECT_EQ(dated->ExpiryDateText(), "2099-12-31");
  EXPECT_EQ(dated->bandwidth, 64u);

  EXPECT_EQ(timed->result, StatusRecord::kAccepted);
  EXPECT_EQ(timed->account_type, 0);
  EXPECT_EQ(timed->remaining_seconds, 3725u);
  EXPECT_EQ(timed->ExpiryDateText(), "");
  EXPECT_EQ(timed->max_connections, 3);
  EXPECT_EQ(timed->bandwidth, 128u);

  // An all-zero id is what a refused login carries, so an accepted one must differ from it in both
  // id and cookie.
  for (const StatusRecord* record : {&*dated, &*timed}) {
    EXPECT_FALSE(IsAllZero(record->session_id.data(), record->session_id.size()));
    EXPECT_FALSE(IsAllZero(record->session_cookie.data(), record->session_cookie.size()));
  }
  EXPECT_NE(dated->session_id, timed->session_id);
  EXPECT_NE(dated->session_cookie, timed->session_cookie);

  // The session table knows both sessions by the values the clients got.
  std::vector<SessionSummary> sessions = server_.Sessions();
  ASSERT_EQ(sessions.size(), 2u);
  for (const SessionSummary& session : sessions) {
    // The answer is picked by account name, so the check does not depend on the order in which the
    // sessions are listed.
    const StatusRecord& answer = session.account == "alice" ? *dated : *timed;
    EXPECT_EQ(session.key.id, answer.session_id);
    EXPECT_EQ(session.key.cookie, answer.session_cookie);
  }
}

// "old" and "spent" log in with their correct passwords, so their code comes from the expiry check
// and not from the password check.
TEST_F(ReferenceServerTest, RefusedLoginsGetTheirCodeAndAreClosed) {
  Start();
  struct Case {
    const char* name;
    const char* password;
    std::uint8_t code;
  };
  const Case cases[] = {
      {"nobody", "x", kRefusedUnknownAccount},
      {"alice", "wrong", kRefusedWrongPassword},
      {"old", "oldpw", kRefusedExpired},      // expiry date before today
      {"spent", "spentpw", kRefusedExpired},  // timed, no seconds left
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A refusal ends the connection, so each case needs a new one.
    ControlClient client(server_.ControlPort());
    std::optional<StatusRecord> answer = client.LogIn(c.name, c.password);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->kind, StatusRecord::kLoginAnswer);
    EXPECT_EQ(answer->result, c.code);
    EXPECT_TRUE(IsAllZero(answer->session_id.data(), answer->session_id.size()));
    EXPECT_TRUE(client.ClosedWithin(3s));
  }
  EXPECT_TRUE(server_.Sessions().empty());
}

TEST_F(ReferenceServerTest, WrongPasswordsAreSlowedThenLockedOutAsWrongPasswords) {
  // A slowed answer takes at least the delay; a free one only the machine's own time, which on a
  // loaded machine under a sanitizer can itself pass a few hundred milliseconds. The delay is
  // long enough that the two cannot be mistaken for each other.
  constexpr auto kDelay = 2s;
  ServerOptions options = Options();
  // One failure is free, later ones wait, and the third locks the address out. First and maximum
  // delay are equal, which fixes the wait at 2 s instead of letting it grow, and the 60 s lockout
  // cannot run out during the test.
  options.login_guard.free_failures = 1;
  options.login_guard.first_delay = kDelay;
  options.login_guard.max_delay = kDelay;
  options.login_guard.lockout_failures = 3;
  options.login_guard.lockout = 60s;
  Start(options);
  struct Case {
    const char* password;
    std::uint8_t code;
    bool delayed;
  };
  const Case cases[] = {
      {"wrong", kRefusedWrongPassword, false},   // free
      {"wrong", kRefusedWrongPassword, true},    // slowed down
      {"wrong", kRefusedWrongPassword, true},    // locks the address out
      {"alicepw", kRefusedWrongPassword, true},  // the right password now reads as wrong too
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password);
    ControlClient client(server_.ControlPort());
    // Taken after the client is constructed, so connecting does not count towards the measured
    // delay.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Result(client.LogIn("alice", c.password)), c.code);
    const auto took = std::chrono::steady_clock::now() - start;
    // Compares both ways: a free failure that took 2 s fails the test just as a slowed one
    // answered early does.
    EXPECT_EQ(took >= kDelay, c.delayed);
    EXPECT_TRUE(client.ClosedWithin(3s));
  }
  EXPECT_TRUE(server_.Sessions().empty());
}

TEST_F(ReferenceServerTest, SecondLoginOfAnAccountIsRefusedAndTheFirstGoesOn) {
  Start();
  ControlClient first(server_.ControlPort());
  ASSERT_EQ(Result(first.LogIn("alice", "alicepw")), StatusRecord::kAccepted);

  ControlClient second(server_.ControlPort());
  std::optional<StatusRecord> refused = second.LogIn("alice", "alicepw");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->result, kRefusedAlreadyLoggedIn);
  EXPECT_TRUE(second.ClosedWithin(3s));

  // The heartbeat shows that refusing and closing the second connection left the first session
  // working.
  ASSERT_TRUE(first.Send(Short(ShortCommand::kHeartbeat, 0)));
  std::optional<StatusRecord> answer = first.ReceiveStatus();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->kind, StatusRecord::kHeartbeatAnswer);
}

TEST_F(ReferenceServerTest, VersionVerdictOption) {
  for (std::uint8_t verdict : {StatusRecord::kNewerExists, StatusRecord::kMustUpgrade}) {
    SCOPED_TRACE(int{verdict});
    // Each verdict needs its own server, because Start() on a running one is refused.
    ReferenceServer server;
    ServerOptions options = Options();
    options.version_verdict = verdict;
    ASSERT_TRUE(server.Start(options)) << server.error();
    ControlClient client(server.ControlPort());
    std::optional<StatusRecord> answer = client.LogIn("alice", "alicepw");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->version_verdict, verdict);
    if (verdict == StatusRecord::kMustUpgrade) {
      // With this verdict even the right password opens no session: the result says upgrade and
      // the connection is closed.
      EXPECT_EQ(answer->result, StatusRecord::kUpgradeAnswer);
      EXPECT_TRUE(client.ClosedWithin(3s));
      EXPECT_TRUE(server.Sessions().empty());
    } else {
      EXPECT_EQ(answer->result, StatusRecord::kAccepted);
      // Checked without waiting, so the session must be in the table before the accepted answer is
      // sent.
      EXPECT_EQ(server.Sessions().size(), 1u);
    }
  }
  ServerOptions bad = Options();
  // The fixture's server has not been started in this test, so the refusal comes from the value 4
  // and not from a server already running.
  bad.version_verdict = 4;
  EXPECT_FALSE(server_.Start(bad));
}

TEST_F(ReferenceServerTest, SecondStartIsRefusedAndTheServerGoesOn) {
  Start();
  EXPECT_FALSE(server_.Start(Options()));
  // The port is read again after the refused call: that call must leave both the listener and its
  // reported port as they were.
  ControlClient client(server_.ControlPort());
  EXPECT_EQ(Result(client.LogIn("alice", "alicepw")), StatusRecord::kAccepted);
}

TEST_F(ReferenceServerTest, HeartbeatsAreAnsweredAcksAreNotAndLogoutEndsTheSession) {
  Start();
  ControlClient client(server_.ControlPort());
  ASSERT_EQ(Result(client.LogIn("alice", "alicepw")), StatusRecord::kAccepted);

  // The acknowledgements get no answer: the next packet is the heartbeat's.
  ASSERT_TRUE(client.Send(Acknowledge(StatusRecord::kNoticeAcknowledge)));
  ASSERT_TRUE(client.Send(Acknowledge(StatusRecord::kCloseAcknowledge)));
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(client.Send(Short(ShortCommand::kHeartbeat, 0)));
    // Read as raw bytes so that the layout is checked as well: the kind is at offset 0 and the
    // result at offset 2 of a fixed-size record.
    std::optional<Bytes> answer = client.Receive();
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->size(), StatusRecord::kSize);
    EXPECT_EQ((*answer)[0], StatusRecord::kHeartbeatAnswer);
    EXPECT_EQ((*answer)[2], StatusRecord::kAccepted);
  }

  ASSERT_TRUE(client.Send(Short(ShortCommand::kClose, ShortCommand::kLogoutValue)));
  EXPECT_TRUE(client.ClosedWithin(3s));
  // An account may have one session at a time, so the next login could be refused as already
  // logged in if it ran before the old session was gone.
  EXPECT_TRUE(SessionCountBecomes(server_, 0));

  ControlClient again(server_.ControlPort());
  EXPECT_EQ(Result(again.LogIn("alice", "alicepw")), StatusRecord::kAccepted);
}

TEST_F(ReferenceServerTest, PushedNoticeAndCloseReachTheLoggedInAccount) {
  Start();
  ControlClient client(server_.ControlPort());
  ASSERT_EQ(Result(client.LogIn("alice", "alicepw")), StatusRecord::kAccepted);

  // The "/t" is a slash and a letter, not a tab escape, and must arrive unchanged between the
  // UTF-8 characters.
  const std::string text = "维护通知/t今晚十点重启";
  ASSERT_EQ(server_.PushNotice("alice", text), PushResult::kQueued);
  std::optional<Bytes> notice = client.Receive();
  ASSERT_TRUE(notice);
  ASSERT_EQ(notice->size(), NoticeRecord::kSize);
  EXPECT_EQ((*notice)[0], 3);
  EXPECT_EQ(NoticeRecord::Text(notice->data()), text);

  // "bob" is a valid account in the file; what is missing is a session to deliver to.
  EXPECT_EQ(server_.PushNotice("bob", "x"), PushResult::kNotLoggedIn);
  // One byte more than the 512-byte text field.
  EXPECT_EQ(server_.PushNotice("alice", std::string(513, 'a')), PushResult::kInvalidText);
  // The explicit length 3 keeps the zero byte in the string. Built from the literal alone it would
  // end after "a" and be an acceptable notice.
  EXPECT_EQ(server_.PushNotice("alice", std::string("a\0b", 3)), PushResult::kInvalidText);
  // A notice that fills the whole field has no terminator.
  ASSERT_EQ(server_.PushNotice("alice", std::string(512, 'z')), PushResult::kQueued);
  notice = client.Receive();
  ASSERT_TRUE(notice);
  EXPECT_EQ(NoticeRecord::Text(notice->data()), std::string(512, 'z'));

  // The value 3 is passed through as the second byte of the short command.
  ASSERT_EQ(server_.PushClose("alice", 3), PushResult::kQueued);
  std::optional<Bytes> close = client.Receive();
  ASSERT_TRUE(close);
  EXPECT_EQ(*close, Short(ShortCommand::kClose, 3));
  EXPECT_TRUE(client.Send(Acknowledge(StatusRecord::kCloseAcknowledge)));
  EXPECT_TRUE(client.ClosedWithin(3s));
  EXPECT_TRUE(SessionCountBecomes(server_, 0));
  EXPECT_EQ(server_.PushClose("alice", 3), PushResult::kNotLoggedIn);
}

TEST_F(ReferenceServerTest, TimedAccountIsClosedWhenItsTimeIsUsedUp) {
  Start();
  ControlClient client(server_.ControlPort());
  std::optional<StatusRecord> answer = client.LogIn("brief", "briefpw");
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->result, StatusRecord::kAccepted);
  EXPECT_EQ(answer->remaining_seconds, 2u);

  // Started once the answer has arrived, slightly after the server began counting, so the measured
  // time can fall short of 2 s. The bound below is therefore 1500 ms.
  auto logged_in = std::chrono::steady_clock::now();
  std::optional<Bytes> close = client.Receive(6s);
  ASSERT_TRUE(close);
  // The server sends the close command itself, with the value 1, before it ends the connection.
  EXPECT_EQ(*close, Short(ShortCommand::kClose, 1));
  EXPECT_GE(std::chrono::steady_clock::now() - logged_in, 1500ms);
  EXPECT_TRUE(client.ClosedWithin(3s));

  // The used time is gone: the account cannot log in again.
  ControlClient again(server_.ControlPort());
  std::optional<StatusRecord> refused = again.LogIn("brief", "briefpw");
  ASSERT_TRUE(refused);
  // Expired, not already logged in: the first session is gone and its two seconds were deducted
  // from the account.
  EXPECT_EQ(refused->result, kRefusedExpired);
}

TEST_F(ReferenceServerTest, StopEndsLiveConnections) {
  Start();
  ControlClient client(server_.ControlPort());
  ASSERT_EQ(Result(client.LogIn("alice", "alicepw")), StatusRecord::kAccepted);
  ControlClient silent(server_.ControlPort());  // still waiting for its first packet
  ASSERT_TRUE(silent.connected());
  server_.Stop();
  // Both waits are shorter than the 5 s idle limit in Options(), so these closes are due to Stop()
  // and not to idling.
  EXPECT_TRUE(client.ClosedWithin(2s));
  EXPECT_TRUE(silent.ClosedWithin(2s));
  EXPECT_TRUE(server_.Sessions().empty());
}

TEST_F(ReferenceServerTest, BadClientBytesCloseTheConnectionCleanly) {
  Start();
  // Builds a packet without payload and then overwrites its length field, so the header announces
  // bytes that do not follow. Each length byte is stored complemented: 2000 is 0x07D0 and goes out
  // as 0xF8 0x2F.
  auto prefix = [](std::uint8_t command, std::uint16_t length) {
    PacketWriter writer(/*from_client=*/true);
    CommandBlock block;
    block.command = command;
    writer.Append(block, nullptr, 0);
    Bytes bytes = writer.CopyBytes();
    // Rewrite the (complemented) length in place.
    bytes[kRequestHeaderSize + 1] = static_cast<std::uint8_t>(~(length >> 8));
    bytes[kRequestHeaderSize + 2] = static_cast<std::uint8_t>(~length);
    return bytes;
  };
  Bytes noise(300);
  // Fixed arithmetic in place of random bytes, so a failure can be repeated; the cast keeps the
  // low eight bits.
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<std::uint8_t>(i * 37);

  struct Case {
    const char* what;
    std::vector<Bytes> packets;  // payloads of well-formed packets, sent first
    Bytes raw;                   // bytes sent after them
    bool shutdown_after;
  };
  // The cases cover unreadable bytes, an excessive length, intact packets with a wrong size, order
  // or content, commands this port does not take, and input that ends in mid-packet. In the last
  // one the header announces 46 bytes and none are sent.
  const Case cases[] = {
      {"noise", {}, noise, false},
      {"length above the limit", {}, prefix(kCommandControl, 2000), false},
      {"payload of no known size", {Bytes(5, 1)}, {}, false},
      {"heartbeat before the login", {Short(ShortCommand::kHeartbeat, 0)}, {}, false},
      {"login request with a bad tag", {Bytes(LoginRequest::kSize, 9)}, {}, false},
      {"relay command", {}, prefix(kCommandSocksTcp, 0), false},
      {"unknown command", {}, prefix(9, 0), false},
      {"half a packet, then the end", {}, Bytes(noise.begin(), noise.begin() + 100), true},
      {"packet cut short", {}, prefix(kCommandControl, 46), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ControlClient client(server_.ControlPort());
    for (const Bytes& payload : c.packets) {
      ASSERT_TRUE(client.Send(payload));
    }
    if (!c.raw.empty()) {
      ASSERT_TRUE(client.SendRaw(c.raw));
    }
    // Half-closes after the data, so the server meets the end of input inside a packet while the
    // client can still observe the server's close.
    if (c.shutdown_after) client.ShutdownWrite();
    // Stays under the 5 s idle limit, so a connection merely left to idle out would fail the case.
    EXPECT_TRUE(client.ClosedWithin(4s));
  }
  // The server still serves.
  ControlClient client(server_.ControlPort());
  EXPECT_EQ(Result(client.LogIn("alice", "alicepw")), StatusRecord::kAccepted);
}

// The list port's answer: a 64-byte plain prefix whose block carries `length`, then `length`
// enciphered bytes.
std::optional<std::string> DownloadList(std::uint16_t port, const std::string& key) {
  // Nothing is sent after connecting: the list port answers the connection itself. A failure at
  // any stage gives nullopt, which compares unequal to the expected text in the callers.
  auto connected = SocketHelper::ConnectTcp(Loopback(), port);
  if (!connected) return std::nullopt;
  const Socket socket = std::move(connected.value());
  // Accepts payloads up to 4096 bytes.
  PacketReader reader(kListDownload, 4096, /*buffered=*/false);
  FdStream stream(socket.fd());
  ReadResult read = reader.Read(stream, ReadTimeouts{5s, 5s});
  if (!read.ok()) return std::nullopt;
  DesCipher cipher;
  cipher.SetKey(key, 0);
  if (!cipher.DecryptBytes(reader.payload(), reader.payload_size(), 0)) return std::nullopt;
  // Built from a C string, so the text ends at the first zero byte and whatever follows it in the
  // deciphered block is left out.
  return std::string(reinterpret_cast<const char*>(cipher.PlainOutput()));
}

TEST_F(ReferenceServerTest, ListPortServesTheEncipheredList) {
  // Two lines, each ended by a newline; the served list below has them joined with the newlines
  // removed.
  WriteText(folder_.File("servers"),
            "1 one first 10.0.0.1 8000|;\n2 two second 10.0.0.2 8001|8002|;\n");
  struct Case {
    bool from_file;
    std::string key;
  };
  // The second case names no list file, so the server makes up a one-entry list with its own
  // loopback address and control port. The keys differ to show that the configured one is used.
  for (const Case& c : {Case{true, "lanternmix"}, Case{false, "otherkey"}}) {
    SCOPED_TRACE(c.key);
    ReferenceServer server;
    ServerOptions options = Options();
    if (c.from_file) options.server_list_file = folder_.File("servers");
    options.config_key = c.key;
    ASSERT_TRUE(server.Start(options)) << server.error();
    std::string expected = c.from_file
                               ? "1 one first 10.0.0.1 8000|;2 two second 10.0.0.2 8001|8002|;"
                               : "1 halyard-server reference-service 127.0.0.1 " +
                                     std::to_string(server.ControlPort()) + "|;";
    EXPECT_EQ(DownloadList(server.ListPort(), c.key), expected);
    EXPECT_EQ(DownloadList(server.ListPort(), c.key), expected);  // every connection gets it
  }
}

TEST_F(ReferenceServerTest, UnusableListFilesAreRefused) {
  // One byte over the longest list the server accepts, 4087.
  WriteText(folder_.File("long"), std::string(4088, 'x'));
  // A lone newline leaves nothing once line ends are dropped, so this file counts as empty.
  // "missing" is never written at all.
  WriteText(folder_.File("empty"), "\n");
  for (const char* name : {"long", "empty", "missing"}) {
    SCOPED_TRACE(name);
    ReferenceServer server;
    ServerOptions options = Options();
    options.server_list_file = folder_.File(name);
    EXPECT_FALSE(server.Start(options));
    EXPECT_FALSE(server.error().empty());
  }
  // 4087 bytes still fit the 4095 bytes a client stores.
  WriteText(folder_.File("longest"), std::string(4087, 'x'));
  ServerOptions options = Options();
  options.server_list_file = folder_.File("longest");
  Start(options);
  EXPECT_EQ(DownloadList(server_.ListPort(), options.config_key), std::string(4087, 'x'));
}

// The valid text mixes leading spaces, tabs, a blank line and a trailing comment. The upper-case
// digest comes back in lower case.
TEST(AccountsFileTest, ReadsAccountsAndNamesTheMalformedLine) {
  AccountsParse good = ParseAccounts(
      "# comment\n\n  alice 3E3E2E1F5F0BDE7E7EF5E0E2A8C8DD7C 2 10 2099-12-31 64 # tail\n"
      "bob\t00000000000000000000000000000000\t5\t0\t3600\t1\n");
  ASSERT_TRUE(good.ok()) << good.error;
  ASSERT_EQ(good.accounts.size(), 2u);
  EXPECT_EQ(good.accounts[0].name, "alice");
  EXPECT_EQ(good.accounts[0].password_md5, "3e4da01c7ce09f2e2446a0b6659a3c57");
  EXPECT_EQ(good.accounts[0].type, 2);
  EXPECT_EQ(good.accounts[0].max_connections, 10);
  EXPECT_EQ(good.accounts[0].expiry_date, "2099-12-31");
  EXPECT_EQ(good.accounts[0].bandwidth, 64u);
  // Type 5 makes the parser take the fifth field as seconds, where type 2 above took it as a date.
  EXPECT_EQ(good.accounts[1].type, 5);
  EXPECT_EQ(good.accounts[1].remaining_seconds, 3600u);

  const std::string md5 = std::string(32, 'a');
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"a " + md5 + " 2 10 2099-12-31\n", "line 1: expected 6 fields"},
      {"# x\na " + md5 + " 2 10 2099-12-31 64 extra\n", "line 2: expected 6 fields"},
      {"a " + std::string(31, 'a') + " 2 1 2099-12-31 1\n", "line 1: md5hex"},
      {"a " + std::string(32, 'g') + " 2 1 2099-12-31 1\n", "line 1: md5hex"},
      {"a " + md5 + " 256 1 2099-12-31 1\n", "line 1: type"},
      {"a " + md5 + " 2 65536 2099-12-31 1\n", "line 1: max_connections"},
      {"a " + md5 + " 2 1 2099-02-30 1\n", "line 1: expiry must be a date"},
      {"a " + md5 + " 2 1 31-12-2099 1\n", "line 1: expiry must be a date"},
      {"a " + md5 + " 0 1 2099-12-31 1\n", "line 1: remaining seconds"},
      {"a " + md5 + " 5 1 -1 1\n", "line 1: remaining seconds"},
      {"a " + md5 + " 2 1 2099-12-31 4294967296\n", "line 1: bandwidth"},
      {"a " + md5 + " 2 1 2099-12-31 1\n\na " + md5 + " 2 1 2099-12-31 1\n",
       "line 3: account a is listed twice"},
      {std::string(32, 'n') + " " + md5 + " 2 1 2099-12-31 1\n", "line 1: name longer"},
      {"# nothing\n", "no account"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    AccountsParse parse = ParseAccounts(c.text);
    EXPECT_FALSE(parse.ok());
    // An error discards the accounts read before it too; in the repeated-account case the first
    // line was valid.
    EXPECT_TRUE(parse.accounts.empty());
    // Looks for a part of the message, so the parser may add detail around it.
    EXPECT_NE(parse.error.find(c.error), std::string::npos) << parse.error;
  }
}

TEST_F(ReferenceServerTest, MalformedAccountsFileStopsTheStart) {
  const std::string path = folder_.File("broken");
  WriteText(path, "alice " + std::string(32, 'a') + " 2 10 2099-12-31 64\nbob x\n");
  ServerOptions options = Options();
  options.accounts_file = path;
  EXPECT_FALSE(server_.Start(options));
  EXPECT_NE(server_.error().find(path), std::string::npos) << server_.error();
  EXPECT_NE(server_.error().find("line 2"), std::string::npos) << server_.error();
  EXPECT_EQ(server_.ControlPort(), 0);  // nothing listens
}

TEST_F(ReferenceServerTest, AdminSocketRoundTrip) {
  ServerOptions options = Options();
  options.admin_socket = folder_.File("admin.sock");
  Start(options);
  // The `struct` keyword is needed because a function of the same name hides the type.
  struct stat status {};
  ASSERT_EQ(::stat(options.admin_socket.c_str(), &status), 0);
  // The mask drops the file-type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(status.st_mode & 0777, 0600u);

  ControlClient client(server_.ControlPort());
  ASSERT_EQ(Result(client.LogIn("alice", "alicepw")), StatusRecord::kAccepted);

  // Runs one admin command as the command-line client would. The status is 0 on success, 1 when
  // the request is refused and 2, as after Stop() below, when no server can be reached.
  auto run = [&](const std::vector<std::string>& words, std::string& out, std::string& err) {
    std::ostringstream out_stream;
    std::ostringstream err_stream;
    int status_code = RunAdminCommand(options.admin_socket, words, out_stream, err_stream, 3s);
    out = out_stream.str();
    err = err_stream.str();
    return status_code;
  };
  std::string out;
  std::string err;
  EXPECT_EQ(run({"sessions"}, out, err), 0);
  // rfind() with position 0 can match at the start alone, which makes this a prefix test.
  EXPECT_EQ(out.rfind("alice session ", 0), 0u) << out;
  // No relays in use out of the 10 that the accounts file allows alice.
  EXPECT_NE(out.find("relays 0/10"), std::string::npos) << out;

  EXPECT_EQ(run({"notice", "alice", "标题/t正文"}, out, err), 0) << err;
  std::optional<Bytes> notice = client.Receive();
  ASSERT_TRUE(notice);
  EXPECT_EQ(NoticeRecord::Text(notice->data()), "标题/t正文");

  EXPECT_EQ(run({"notice", "nobody", "x"}, out, err), 1);
  EXPECT_NE(err.find("nobody is not logged in"), std::string::npos) << err;
  // The value has to fit the single byte of the close command, so 256 is the first one refused.
  EXPECT_EQ(run({"close", "alice", "256"}, out, err), 1);
  EXPECT_NE(err.find("0 to 255"), std::string::npos) << err;
  EXPECT_EQ(run({"reboot"}, out, err), 1);

  EXPECT_EQ(run({"close", "alice", "6"}, out, err), 0) << err;
  std::optional<Bytes> close = client.Receive();
  ASSERT_TRUE(close);
  // The next packet after the notice is this close, so the refused commands in between sent alice
  // nothing.
  EXPECT_EQ(*close, Short(ShortCommand::kClose, 6));

  server_.Stop();
  EXPECT_NE(::stat(options.admin_socket.c_str(), &status), 0);  // removed
  EXPECT_EQ(run({"sessions"}, out, err), 2);
}

TEST_F(ReferenceServerTest, AdminSocketNeedsAFolderOnlyItsUserCanUse) {
  const std::string open_folder = folder_.File("open");
  // Others may enter and list a 0755 folder, so the server declines to put its socket there.
  ASSERT_EQ(::mkdir(open_folder.c_str(), 0755), 0);
  ServerOptions options = Options();
  options.admin_socket = open_folder + "/admin.sock";
  EXPECT_FALSE(server_.Start(options));
  EXPECT_NE(server_.error().find("mode 0700"), std::string::npos) << server_.error();

  // A stale socket file is replaced; a live one is not.
  options.admin_socket = folder_.File("made") + "/admin.sock";
  ASSERT_EQ(::mkdir(folder_.File("made").c_str(), 0700), 0);
  {
    Socket stale(::socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // copy() adds no terminator. The structure was zeroed and the last byte is left out of the
    // copy, so the path still ends in a zero.
    options.admin_socket.copy(address.sun_path, sizeof(address.sun_path) - 1);
    // Binding creates the socket file, and closing the descriptor does not remove it; that leaves
    // the stale file this part needs.
    ASSERT_EQ(::bind(stale.fd(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  }  // closed: the file stays behind with nobody answering
  {
    ReferenceServer first;
    // Success here shows that the leftover file was replaced. `second` then uses the same path
    // while `first` is still running.
    ASSERT_TRUE(first.Start(options)) << first.error();
    ReferenceServer second;
    EXPECT_FALSE(second.Start(options));  // the first still answers there
    EXPECT_NE(second.error().find("another server"), std::string::npos) << second.error();
  }

  // A missing folder is made, closed to others.
  options.admin_socket = folder_.File("new") + "/admin.sock";
  // The parent folder does not exist yet, so Start() has to create it before it can bind the
  // socket.
  ReferenceServer third;
  ASSERT_TRUE(third.Start(options)) << third.error();
  struct stat status {};
  ASSERT_EQ(::stat(folder_.File("new").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);
}

TEST(SessionTableTest, RelaySlotsKeepToTheConnectionLimit) {
  SessionTable table;
  std::optional<SessionKey> key = table.Open("alice", 2, nullptr);
  ASSERT_TRUE(key);
  EXPECT_FALSE(table.Open("alice", 2, nullptr));  // one session per account
  EXPECT_TRUE(table.IsLive(key->id, key->cookie));

  SessionCookie wrong = key->cookie;
  // Flipping one bit leaves the id right and the cookie wrong, which must be enough to refuse both
  // calls.
  wrong[0] ^= 1;
  EXPECT_FALSE(table.IsLive(key->id, wrong));
  EXPECT_FALSE(table.AcquireRelay(key->id, wrong));

  std::optional<SessionTable::RelaySlot> first = table.AcquireRelay(key->id, key->cookie);
  std::optional<SessionTable::RelaySlot> second = table.AcquireRelay(key->id, key->cookie);
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(table.AcquireRelay(key->id, key->cookie));  // the limit is reached
  // Destroying a slot is what gives it back; there is no separate release call.
  first.reset();
  // The slot returned here is a temporary and is released at the end of the statement, so `second`
  // is the one still held afterwards.
  EXPECT_TRUE(table.AcquireRelay(key->id, key->cookie));  // its slot came back (and went again)

  // Closed while `second` is still held, so that slot outlives its session.
  table.Close(key->id);
  EXPECT_FALSE(table.IsLive(key->id, key->cookie));
  EXPECT_FALSE(table.AcquireRelay(key->id, key->cookie));
  std::optional<SessionKey> next = table.Open("alice", 1, nullptr);
  ASSERT_TRUE(next);
  // With a limit of 1, a late release credited to the new session would spoil its count, and the
  // last AcquireRelay() below could then succeed although `only` is held.
  second.reset();  // a slot of the closed session does not free one of the new session
  std::optional<SessionTable::RelaySlot> only = table.AcquireRelay(next->id, next->cookie);
  EXPECT_TRUE(only);
  EXPECT_FALSE(table.AcquireRelay(next->id, next->cookie));
}

}  // namespace
}  // namespace halyard
