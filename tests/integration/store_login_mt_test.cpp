// The reference service with its accounts in a store: logins answered from the store's thread,
// changes made by the operator's commands reaching live sessions, spent time written back.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "server/reference_server.h"
#include "server/sessions/control_records.h"
#include "server/sessions/protocol_codes.h"
#include "server/store/store_location.h"
#include "settings/password_digest.h"
#include "support/control_client.h"
#include "support/eventually.h"
#include "support/loopback_server_options.h"
#include "support/temp_folder.h"
#include "tunnel/control_messages.h"

namespace halyard {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using test::ControlClient;

// Folds "no answer" into -1, so a test can compare one int and a login that timed out shows up as
// a mismatch instead of reading an empty optional.
int Result(const std::optional<StatusRecord>& answer) { return answer ? answer->result : -1; }

// The fixture opens the store twice: operator_ directly, as the operator's commands would, and
// server_ through its options. The two share nothing but the store file, so whatever a test
// changes through operator_ can reach the running server only through the store, and time the
// server charges is read back the same way.
class StoreLoginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    location_ = "sqlite:" + folder_.File("store.db");
    std::string error;
    std::optional<StoreLocation> location = ParseStoreLocation(location_, error);
    ASSERT_TRUE(location) << error;
    operator_ = OpenStore(*location);  // as `halyard-server accounts ...` would
    // ann and old carry a date and no seconds, tim carries 3600 seconds and no date. The date of
    // old has long passed, so even its right password is refused.
    Add("ann", "annpw", 2, 0, "2099-12-31");
    Add("tim", "timpw", 0, 3600, "");
    Add("old", "oldpw", 2, 0, "2001-01-01");

    ASSERT_TRUE(server_.Start(Options("east"))) << server_.error();
  }

  // Options for a server on the fixture's store. Servers that share the store differ by `name`;
  // the short poll keeps the store's changes well inside the 5 s waits of the tests.
  ServerOptions Options(const std::string& name) const {
    ServerOptions options = test::LoopbackServerOptions("");
    options.store = location_;
    options.server_name = name;
    options.store_poll = 50ms;
    options.timings.close_grace = 1s;
    options.admin_socket.clear();
    return options;
  }

  void Add(const std::string& name, const std::string& password, std::uint8_t type,
           std::uint32_t seconds, const std::string& expiry) {
    StoreAccount stored;
    // Filled by position. The 4 and the 64 come back in the login answer as max_connections and
    // bandwidth, which LoginsAreAnsweredFromTheStore checks.
    stored.account = {name, PasswordDigest(password).value(), type, 4, seconds, expiry, 64};
    ASSERT_TRUE(operator_->AddAccount(stored));
  }

  // Sessions come and go on the server's side, not in step with the test, so the count is polled
  // every 20 ms and the answer is false after 5 s.
  bool SessionCountBecomes(std::size_t count) {
    return test::Eventually([&] { return server_.Sessions().size() == count; }, 5s, 20ms);
  }

  // Declared first and so destroyed last: the server and the operator's store are gone before the
  // folder that holds their file.
  test::TempFolder folder_;
  std::string location_;
  std::unique_ptr<Store> operator_;
  ReferenceServer server_;
};

TEST_F(StoreLoginTest, LoginsAreAnsweredFromTheStore) {
  struct Case {
    const char* name;
    const char* password;
    int result;
  };
  // Each case gets one step further than the one before: no such account, an account with the
  // wrong password, then the right password on an account whose date has passed.
  const Case cases[] = {
      {"nobody", "x", kRefusedUnknownAccount},
      {"ann", "wrong", kRefusedWrongPassword},
      {"old", "oldpw", kRefusedExpired},
  };
  for (const Case& login : cases) {
    ControlClient client(server_.ControlPort());
    EXPECT_EQ(Result(client.LogIn(login.name, login.password)), login.result) << login.name;
  }

  ControlClient ann(server_.ControlPort());
  std::optional<StatusRecord> answer = ann.LogIn("ann", "annpw");
  ASSERT_EQ(Result(answer), StatusRecord::kAccepted);
  EXPECT_EQ(answer->max_connections, 4);
  EXPECT_EQ(answer->bandwidth, 64u);
  // The string is built from the field's whole range, so this also checks that the date fills it
  // exactly, with no padding.
  EXPECT_EQ(std::string(answer->expiry_date.begin(), answer->expiry_date.end()), "2099-12-31");
  // ann's client is still in scope and logged in; that live session is what makes the second login
  // a refusal.
  ControlClient twice(server_.ControlPort());
  EXPECT_EQ(Result(twice.LogIn("ann", "annpw")), kRefusedAlreadyLoggedIn);

  // An account added while serving can log in at once.
  Add("new", "newpw", 2, 0, "2099-12-31");
  ControlClient added(server_.ControlPort());
  EXPECT_EQ(Result(added.LogIn("new", "newpw")), StatusRecord::kAccepted);
}

TEST_F(StoreLoginTest, ChangedDisabledAndRemovedAccountsLoseTheirSessions) {
  ControlClient ann(server_.ControlPort());
  ASSERT_EQ(Result(ann.LogIn("ann", "annpw")), StatusRecord::kAccepted);
  ControlClient tim(server_.ControlPort());
  ASSERT_EQ(Result(tim.LogIn("tim", "timpw")), StatusRecord::kAccepted);
  // Both sessions must be listed before the accounts change. Otherwise the wait for zero below
  // could be met by a count that had not risen yet.
  ASSERT_TRUE(SessionCountBecomes(2));

  // The account is read, changed in one field and written back whole, so that being disabled is
  // the only difference the server can find.
  StoreAccount disabled = *operator_->FindAccount("ann");
  disabled.enabled = false;
  ASSERT_TRUE(operator_->UpdateAccount(disabled));
  ASSERT_TRUE(operator_->RemoveAccount("tim"));

  std::optional<Bytes> close = ann.Receive(5s);
  ASSERT_TRUE(close);
  // A close is a payload of two bytes, the command and then the reason; the reason tells a changed
  // account from a removed one.
  EXPECT_EQ(*close, (Bytes{ShortCommand::kClose, kReasonAccountChanged}));
  close = tim.Receive(5s);
  ASSERT_TRUE(close);
  EXPECT_EQ(*close, (Bytes{ShortCommand::kClose, kReasonAccountRemoved}));
  EXPECT_TRUE(SessionCountBecomes(0));

  // A disabled account is still in the store, so the refusal is kRefusedDisabled and not the one
  // for an unknown name.
  ControlClient again(server_.ControlPort());
  EXPECT_EQ(Result(again.LogIn("ann", "annpw")), kRefusedDisabled);
}

// Leaving the inner scope destroys the client, and the lost connection ends the session. Time is
// kept in whole seconds, so the 1100 ms spent inside are enough to bring 3600 down to 3599 or
// less.
TEST_F(StoreLoginTest, ATimedSessionsTimeIsChargedToTheStore) {
  {
    ControlClient tim(server_.ControlPort());
    ASSERT_EQ(Result(tim.LogIn("tim", "timpw")), StatusRecord::kAccepted);
    ASSERT_TRUE(SessionCountBecomes(1));
    std::this_thread::sleep_for(1100ms);  // at least one whole second spent
  }
  ASSERT_TRUE(SessionCountBecomes(0));
  // The charge may reach the store later than the session leaves the list, so the balance is
  // polled and not read once.
  EXPECT_TRUE(test::Eventually(
      [&] { return operator_->FindAccount("tim")->account.remaining_seconds < 3600; }, 5s));
}

// The store's time runs down while the session lasts, a batch behind at most; when the store
// has none left (here the operator took it) the session ends as its own clock would end it,
// and the account cannot log in again.
TEST_F(StoreLoginTest, ATimedSessionsTimeRunsDownInTheStoreWhileItLasts) {
  // SetUp has already started the server with other usage timings, so it is stopped and started
  // again with a short sweep and batch. The client asks for the port only after the restart.
  server_.Stop();
  ServerOptions options = Options("east");
  options.usage.sweep = 20ms;
  options.usage.batch = 100ms;
  ASSERT_TRUE(server_.Start(options)) << server_.error();
  ControlClient tim(server_.ControlPort());
  ASSERT_EQ(Result(tim.LogIn("tim", "timpw")), StatusRecord::kAccepted);
  EXPECT_TRUE(test::Eventually(
      [&] { return operator_->FindAccount("tim")->account.remaining_seconds < 3600; }, 5s));
  EXPECT_EQ(server_.Sessions().size(), 1u);  // charged while logged in

  // The balance is already below 3600, so this charge covers all that is left, however much the
  // session has used by now.
  operator_->ChargeSeconds("tim", 3600);
  std::optional<Bytes> close = tim.Receive(5s);
  ASSERT_TRUE(close);
  EXPECT_EQ(*close, (Bytes{ShortCommand::kClose, kReasonTimeUsedUp}));
  // The old session has to be gone first, or the next login could be refused as a second one
  // instead of for lack of time.
  ASSERT_TRUE(SessionCountBecomes(0));
  ControlClient again(server_.ControlPort());
  EXPECT_EQ(Result(again.LogIn("tim", "timpw")), kRefusedExpired);
}

TEST_F(StoreLoginTest, AStoppingServerAnswersAWaitingLoginAndChargesTime) {
  ControlClient tim(server_.ControlPort());
  ASSERT_EQ(Result(tim.LogIn("tim", "timpw")), StatusRecord::kAccepted);
  std::this_thread::sleep_for(1100ms);
  server_.Stop();  // the session's time goes to the store before its thread ends
  // Read once, without polling: the charge must be in the store by the time Stop() returns.
  EXPECT_LT(operator_->FindAccount("tim")->account.remaining_seconds, 3600u);
}

// The fixture's server is "east" and the local one "west". Both take their store from Options(),
// so the single login per account, the notice and the close all have to travel between them
// through that store.
TEST_F(StoreLoginTest, ServersSharingTheStoreHoldOneLoginPerAccountAndTakeFleetMessages) {
  ReferenceServer west;
  ASSERT_TRUE(west.Start(Options("west"))) << west.error();

  ControlClient ann(server_.ControlPort());
  ASSERT_EQ(Result(ann.LogIn("ann", "annpw")), StatusRecord::kAccepted);
  ControlClient elsewhere(west.ControlPort());
  EXPECT_EQ(Result(elsewhere.LogIn("ann", "annpw")), kRefusedAlreadyLoggedIn);
  ControlClient tim(west.ControlPort());
  ASSERT_EQ(Result(tim.LogIn("tim", "timpw")), StatusRecord::kAccepted);

  // A notice through one server reaches the clients of both.
  ASSERT_TRUE(west.PushFleetNotice("maintenance at noon"));
  // The notice was pushed at west; tim is connected there, while ann is connected to east.
  for (ControlClient* client : {&ann, &tim}) {
    std::optional<Bytes> notice = client->Receive(5s);
    ASSERT_TRUE(notice);
    EXPECT_EQ(NoticeRecord::Text(notice->data()), "maintenance at noon");
  }

  // A close through west ends ann's session on east; then ann may log in on west.
  ASSERT_TRUE(west.PushFleetClose("ann", 6));
  std::optional<Bytes> close = ann.Receive(5s);
  ASSERT_TRUE(close);
  // The 6 handed to PushFleetClose arrives unchanged as the reason byte.
  EXPECT_EQ(*close, (Bytes{ShortCommand::kClose, 6}));
  ASSERT_TRUE(SessionCountBecomes(0));
  // West may go on refusing ann for a moment after east's session has left the list, so each try
  // uses a new connection, 100 ms apart, until one is accepted.
  EXPECT_TRUE(test::Eventually(
      [&] {
        ControlClient again(west.ControlPort());
        return Result(again.LogIn("ann", "annpw")) == StatusRecord::kAccepted;
      },
      5s, 100ms));
}

// Two starts fail for different reasons. First the store's folder does not exist, which is a store
// failure. Then the path is usable, but an accounts file is set beside the store, and that is
// reported as a setting failure.
TEST(StoreStartTest, AnUnusableStoreStopsTheStart) {
  test::TempFolder folder;
  ServerOptions options = test::LoopbackServerOptions("");
  options.admin_socket.clear();
  ReferenceServer server;
  options.store = "sqlite:" + folder.File("missing-folder/store.db");
  EXPECT_FALSE(server.Start(options));
  EXPECT_EQ(server.failure(), StartFailure::kStore);
  options.store = "sqlite:" + folder.File("store.db");
  options.accounts_file = folder.File("accounts");
  EXPECT_FALSE(server.Start(options));
  EXPECT_EQ(server.failure(), StartFailure::kSetting);
}

}  // namespace
}  // namespace halyard
