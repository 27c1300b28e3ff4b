// The store's cases, run on every backend: accounts, the change count, spent time, usage,
// the schema's version and the operator's commands.

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "server/store/schema.h"
#include "server/store/store_commands.h"
#include "server/store/store_location.h"
#include "settings/password_digest.h"
#include "support/postgresql_server.h"
#include "support/temp_folder.h"

namespace halyard {
namespace {

// A backend the cases run on: each case gets a fresh, empty store.
struct Backend {
  // The name becomes the last part of each case's full test name, and gtest requires it to be
  // unique and to hold only letters and digits.
  std::string name;
  // The store's location text for a fresh store (a file under `folder`, a new database).
  std::function<std::string(const test::TempFolder& folder)> location;
  // Runs one statement on the store behind the program's back; false when it failed.
  std::function<bool(const StoreLocation& location, const char* sql)> execute;
};

// gtest finds this by argument-dependent lookup when it prints the test parameter; without it a
// failure would show the struct as raw bytes.
void PrintTo(const Backend& backend, std::ostream* out) { *out << backend.name; }

// sqlite3_open can hand back a handle even when it fails, so the close runs on both paths; closing
// a null handle does nothing.
bool ExecuteSqlite(const StoreLocation& location, const char* sql) {
  sqlite3* db = nullptr;
  bool done = sqlite3_open(location.target.c_str(), &db) == SQLITE_OK &&
              sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return done;
}

// No separate check of the connection is needed: a statement sent over a failed connection gives a
// result whose status is not PGRES_COMMAND_OK. That status is for statements that return no rows,
// so a SELECT would also count as failed here.
bool ExecutePostgresql(const StoreLocation& location, const char* sql) {
  PGconn* connection = PQconnectdb(location.target.c_str());
  PGresult* result = PQexec(connection, sql);
  const bool done = PQresultStatus(result) == PGRES_COMMAND_OK;
  PQclear(result);
  PQfinish(connection);
  return done;
}

// The server is shared between cases and each call asks it for a new database, which keeps the
// cases apart. The folder is unused but needed to match Backend::location.
std::string FreshPostgresqlDatabase(const test::TempFolder&) {
  test::PostgresqlServer* server = test::PostgresqlServer::Shared();
  if (server == nullptr) {
    // The function returns a string, so the fatal gtest macros, which return nothing, cannot be
    // used; the failure is recorded and a location text still goes back to the caller.
    ADD_FAILURE() << "no PostgreSQL for the tests: " << test::PostgresqlServer::StartError();
    return "postgresql:host=/nonexistent";
  }
  return "postgresql:" + server->NewDatabase();
}

std::vector<Backend> Backends() {
  return {{"sqlite",
           [](const test::TempFolder& folder) {
             // The counter gives each call its own file name, so a case can ask for a second fresh
             // store in the same folder, as ServersStartingTogetherMigrateOnce does: if the first
             // is store7.db, the next is store8.db.
             static int files = 0;
             return "sqlite:" + folder.File("store" + std::to_string(++files) + ".db");
           },
           ExecuteSqlite},
          {"postgresql", FreshPostgresqlDatabase, ExecutePostgresql}};
}

class StoreTest : public ::testing::TestWithParam<Backend> {
 protected:
  // A failed ASSERT here makes gtest skip the case's body, so no case runs with store_ still null
  // after a location that did not parse.
  void SetUp() override {
    location_text_ = GetParam().location(folder_);
    std::string error;
    std::optional<StoreLocation> location = ParseStoreLocation(location_text_, error);
    ASSERT_TRUE(location) << error;
    location_ = *location;
    store_ = OpenStore(location_);
  }

  // A type 2 account: it is limited by its expiry date and its remaining seconds are 0.
  static StoreAccount Dated(const std::string& name, const std::string& expiry = "2099-12-31") {
    StoreAccount stored;
    stored.account = {name, std::string(32, 'a'), 2, 8, 0, expiry, 512};
    return stored;
  }
  // A type 0 account: it is limited by its remaining seconds and its expiry date is empty.
  static StoreAccount Timed(const std::string& name, std::uint32_t seconds) {
    StoreAccount stored;
    stored.account = {name, std::string(32, 'b'), 0, 4, seconds, "", 256};
    return stored;
  }

  // Declared first so that it is destroyed last: store_ closes its connection before the folder
  // with the SQLite file is removed.
  test::TempFolder folder_;
  std::string location_text_;
  StoreLocation location_;
  std::unique_ptr<Store> store_;
};

TEST_P(StoreTest, AccountsAreAddedFoundChangedAndRemovedAndEachChangeIsCounted) {
  // Later counts are compared with this one, so the case does not depend on where a fresh store
  // starts counting.
  const std::int64_t start = store_->ChangeCount();
  // A name that would break SQL built from text goes through as data.
  const StoreAccount odd = Dated("o'brien\"; DROP TABLE accounts; --");
  ASSERT_TRUE(store_->AddAccount(odd));
  ASSERT_TRUE(store_->AddAccount(Timed("tim", 60)));
  EXPECT_FALSE(store_->AddAccount(Timed("tim", 99)));  // exists: nothing changes
  EXPECT_EQ(store_->ChangeCount(), start + 2);

  // The whole record is compared, so a column that is lost or swapped on the way in or out shows
  // up here.
  EXPECT_EQ(store_->FindAccount(odd.account.name), odd);
  EXPECT_EQ(store_->FindAccount("tim"), Timed("tim", 60));
  EXPECT_FALSE(store_->FindAccount("nobody"));

  // One field of the record itself and one of the nested account change, so the update has to
  // write both parts.
  StoreAccount changed = odd;
  changed.enabled = false;
  changed.account.bandwidth = 1;
  ASSERT_TRUE(store_->UpdateAccount(changed));
  EXPECT_EQ(store_->FindAccount(odd.account.name), changed);
  // An update does not create a missing account and is not counted: start + 3 stands for two adds
  // and one update.
  EXPECT_FALSE(store_->UpdateAccount(Dated("nobody")));
  EXPECT_EQ(store_->ChangeCount(), start + 3);

  std::vector<StoreAccount> listed = store_->ListAccounts();
  ASSERT_EQ(listed.size(), 2u);
  // The odd account was also added first, but the order wanted is that of the names: "o'brien..."
  // comes before "tim".
  EXPECT_EQ(listed[0], changed);  // by name
  EXPECT_EQ(listed[1].account.name, "tim");

  ASSERT_TRUE(store_->RemoveAccount("tim"));
  EXPECT_FALSE(store_->RemoveAccount("tim"));
  EXPECT_FALSE(store_->FindAccount("tim"));
  // Two adds, one update and one removal make 4; the refused add, update and second removal add
  // nothing.
  EXPECT_EQ(store_->ChangeCount(), start + 4);
}

TEST_P(StoreTest, SpentTimeComesOffTimedAccountsOnlyNeverBelowZeroAndIsNoChange) {
  ASSERT_TRUE(store_->AddAccount(Timed("tim", 100)));
  ASSERT_TRUE(store_->AddAccount(Dated("dan")));
  // Taken after both adds, so that any difference at the end could come only from the charges.
  const std::int64_t count = store_->ChangeCount();
  // The charge answers with the time left: what tells a server the account has none.
  EXPECT_EQ(store_->ChargeSeconds("tim", 30), 70u);
  // No value means that there was nothing to charge, for a dated account as for an unknown name.
  // It must stay distinct from 0, which says that a timed account has run out.
  EXPECT_EQ(store_->ChargeSeconds("dan", 30), std::nullopt);
  EXPECT_EQ(store_->ChargeSeconds("nobody", 30), std::nullopt);
  EXPECT_EQ(store_->FindAccount("tim")->account.remaining_seconds, 70u);
  EXPECT_EQ(store_->FindAccount("dan")->account.remaining_seconds, 0u);
  // Only 70 seconds are left, so taking 1000 must stop at 0; a plain unsigned subtraction would
  // wrap to a huge number.
  EXPECT_EQ(store_->ChargeSeconds("tim", 1000), 0u);
  EXPECT_EQ(store_->FindAccount("tim")->account.remaining_seconds, 0u);
  EXPECT_EQ(store_->ChangeCount(), count);
}

TEST_P(StoreTest, UsageAddsUpPerAccountDayAndServer) {
  // The key of a row is account, day and server. The rows below differ in day or server, except
  // for ann's second one for east, which meets an existing row.
  store_->AddUsage("east", {{"ann", "2026-01-01", 10, 100}, {"bob", "2026-01-01", 1, 2}});
  store_->AddUsage("east", {{"ann", "2026-01-01", 5, 50}});  // the same row: added to
  store_->AddUsage("west", {{"ann", "2026-01-02", 1000, 3000}});
  // An empty batch is accepted and adds no row.
  store_->AddUsage("west", {});

  // An empty account and an empty day both mean no limit, so the totals run over all days and
  // servers.
  std::vector<UsageTotal> all = store_->Usage("", "");
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].account, "ann");
  // 10 + 5 from east and 1000 from west; the outgoing total is 100 + 50 + 3000 = 3150.
  EXPECT_EQ(all[0].bytes_in, 1015u);
  EXPECT_EQ(all[0].bytes_out, 3150u);
  EXPECT_EQ(all[1].account, "bob");

  // The given day itself counts: ann's row of 2026-01-02 is in, her 15 bytes of the day before are
  // not.
  std::vector<UsageTotal> later = store_->Usage("ann", "2026-01-02");
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(later[0].bytes_in, 1000u);
  EXPECT_TRUE(store_->Usage("carl", "").empty());
}

TEST_P(StoreTest, OneSessionPerAccountAcrossServersWhileTheHoldersLeaseRuns) {
  // Time is passed in as a plain number, so the case can step over the end of a lease without
  // waiting.
  constexpr std::int64_t kNow = 1'000'000;
  constexpr std::int64_t kLease = 15'000;
  // A lease belongs to a server name and a run number and holds up to the given time; the claims
  // below name the same pair.
  store_->RenewLease("east", 1, kNow + kLease);
  store_->RenewLease("west", 7, kNow + kLease);
  EXPECT_TRUE(store_->ClaimSession("ann", "east", 1, kNow));
  EXPECT_TRUE(store_->ClaimSession("ann", "east", 1, kNow));  // held by this run already
  EXPECT_FALSE(store_->ClaimSession("ann", "west", 7, kNow));
  store_->ReleaseSession("ann", "west", 7);  // not its claim: nothing changes
  EXPECT_FALSE(store_->ClaimSession("ann", "west", 7, kNow + 1));
  store_->ReleaseSession("ann", "east", 1);
  EXPECT_TRUE(store_->ClaimSession("ann", "west", 7, kNow + 2));

  // East's lease runs out: its rows no longer count.
  EXPECT_TRUE(store_->ClaimSession("bob", "east", 1, kNow));
  // The lease still counts at its exact end: at 1,015,000 the claim is refused, and one unit
  // later, at 1,015,001, it is granted.
  EXPECT_FALSE(store_->ClaimSession("bob", "west", 7, kNow + kLease));
  EXPECT_TRUE(store_->ClaimSession("bob", "west", 7, kNow + kLease + 1));

  // A new run of east drops what the old run held, even within the old lease.
  EXPECT_TRUE(store_->ClaimSession("cat", "east", 1, kNow));
  // The lease end stays the same and only the run number goes from 1 to 2, so it is the new run,
  // not the passing of time, that frees the account.
  store_->RenewLease("east", 2, kNow + kLease);
  EXPECT_TRUE(store_->ClaimSession("cat", "west", 7, kNow + 3));
}

TEST_P(StoreTest, SimultaneousClaimsOfOneAccountGiveItToExactlyOne) {
  constexpr int kServers = 8;
  const std::int64_t now = 5'000'000;
  // All leases are in place before a thread starts, because a claim holds only while its holder's
  // lease runs. They end 60,000 after the one time that all claims use, so none can run out during
  // the race.
  for (int i = 0; i < kServers; ++i) store_->RenewLease("s" + std::to_string(i), 1, now + 60'000);
  std::atomic<int> claimed{0};
  std::vector<std::thread> servers;
  for (int i = 0; i < kServers; ++i) {
    servers.emplace_back([&, i] {
      std::unique_ptr<Store> own = OpenStore(location_);  // a connection per server
      if (own->ClaimSession("ann", "s" + std::to_string(i), 1, now)) ++claimed;
    });
  }
  for (std::thread& server : servers) server.join();
  // Zero would mean that the servers blocked each other out, more than one that two of them both
  // saw the account as free.
  EXPECT_EQ(claimed, 1);
}

TEST_P(StoreTest, ReopeningKeepsTheDataAndTheSchema) {
  ASSERT_TRUE(store_->AddAccount(Dated("kept")));
  // The first connection is closed before the second opens, so the account can only come from what
  // was stored.
  store_.reset();
  std::unique_ptr<Store> again = OpenStore(location_);
  EXPECT_TRUE(again->FindAccount("kept"));
}

TEST_P(StoreTest, OperatorCommandsManageAccountsAndPrintUsage) {
  // One line for each command that reads a password: the add takes the first and the password
  // change the second. The commands between them must not read from this stream, or the later
  // digest would not match.
  std::istringstream in("s3cret\nnew one\n");
  std::ostringstream out;
  std::ostringstream err;
  StoreCommandStreams io{in, out, err};

  AccountFields fields;
  fields.password_from_input = true;
  fields.max_connections = 3;
  fields.expiry_date = "2030-06-30";
  ASSERT_EQ(AddAccountCommand(*store_, "ann", fields, io), 0) << err.str();
  std::optional<StoreAccount> ann = store_->FindAccount("ann");
  ASSERT_TRUE(ann);
  EXPECT_EQ(ann->account.password_md5, PasswordDigest("s3cret"));
  // No type was given in the fields; the expiry date alone leads to type 2.
  EXPECT_EQ(ann->account.type, 2);
  EXPECT_EQ(ann->account.max_connections, 3);
  EXPECT_EQ(ann->account.expiry_date, "2030-06-30");
  // This add gets its own input, so that the line waiting in the shared stream is still there for
  // the password change.
  std::istringstream again("other\n");
  EXPECT_EQ(AddAccountCommand(*store_, "ann", fields, {again, out, err}), 1);  // exists

  // Only the field that is set may change; the listing further down still shows the expiry date
  // and the 3 connections from the add.
  AccountFields disable;
  disable.enabled = false;
  ASSERT_EQ(SetAccountCommand(*store_, "ann", disable, io), 0) << err.str();
  EXPECT_FALSE(store_->FindAccount("ann")->enabled);
  AccountFields passwd;
  passwd.password_from_input = true;
  ASSERT_EQ(SetAccountCommand(*store_, "ann", passwd, io), 0) << err.str();
  EXPECT_EQ(store_->FindAccount("ann")->account.password_md5, PasswordDigest("new one"));
  // Status 1 tells that the account is missing, or already there for an add; unusable input gives
  // 2 in the cases below.
  EXPECT_EQ(SetAccountCommand(*store_, "nobody", disable, io), 1);

  store_->AddUsage("east", {{"ann", "2026-01-01", 7, 9}});
  // Emptied before each command whose output is compared, since the stream gathers the text of all
  // commands so far.
  out.str("");
  ASSERT_EQ(UsageCommand(*store_, "", UsagePeriod::kAll, io), 0);
  EXPECT_EQ(out.str(), "ann in 7 out 9\n");

  out.str("");
  ASSERT_EQ(ListAccountsCommand(*store_, io), 0);
  // The bandwidth was never given and shows as 0, and the account is still disabled after the
  // password change.
  EXPECT_EQ(out.str(), "ann type 2 expires 2030-06-30 max connections 3 bandwidth 0 kb disabled\n");
  EXPECT_EQ(RemoveAccountCommand(*store_, "ann", io), 0);
  EXPECT_EQ(RemoveAccountCommand(*store_, "ann", io), 1);
}

TEST_P(StoreTest, CommandsRefuseUnusableFields) {
  struct Case {
    std::string name;
    AccountFields fields;
    std::string input;
  };
  AccountFields dated_without_date;
  dated_without_date.password_from_input = true;
  // The variants are copies of the first one, so they keep password_from_input and a usable
  // password line cannot be the reason for the refusal.
  AccountFields timed_with_date = dated_without_date;
  timed_with_date.type = 5;
  timed_with_date.expiry_date = "2030-01-01";
  AccountFields bad_date = dated_without_date;
  // This has the form of a date but is not in the calendar, so a check of digits and dashes alone
  // would let it through.
  bad_date.expiry_date = "2030-02-30";
  AccountFields no_password;
  no_password.seconds = 10;
  AccountFields fine_but_empty_password = dated_without_date;
  fine_but_empty_password.expiry_date = "2030-01-01";
  // The last three rows share usable fields, so the refusal must come from the empty password
  // line, the empty name or the name of 32 characters.
  const Case cases[] = {
      {"ann", dated_without_date, "pw\n"},
      {"ann", timed_with_date, "pw\n"},
      {"ann", bad_date, "pw\n"},
      {"ann", no_password, ""},
      {"ann", fine_but_empty_password, "\n"},
      {"", fine_but_empty_password, "pw\n"},
      {std::string(32, 'n'), fine_but_empty_password, "pw\n"},
  };
  for (const Case& bad : cases) {
    std::istringstream in(bad.input);
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(AddAccountCommand(*store_, bad.name, bad.fields, {in, out, err}), 2) << bad.name;
    EXPECT_FALSE(err.str().empty());
  }
  // A refused command must stop before it stores anything.
  EXPECT_TRUE(store_->ListAccounts().empty());
}

TEST_P(StoreTest, ImportCopiesAnAccountsFileAddingAndUpdating) {
  // Ann exists before the import and tim does not, so one file goes through both the update and
  // the add.
  ASSERT_TRUE(store_->AddAccount(Dated("ann", "2020-01-01")));
  const std::string file = folder_.File("accounts");
  // The stream is a temporary that closes at the end of the statement, so the file is complete
  // before the import reads it. The fifth column depends on the type: a date for type 2, seconds
  // for type 0.
  std::ofstream(file) << "ann " << std::string(32, 'c') << " 2 5 2031-01-01 64\n"
                      << "tim " << std::string(32, 'd') << " 0 1 3600 0\n";
  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err;
  ASSERT_EQ(ImportAccountsCommand(*store_, file, {in, out, err}), 0) << err.str();
  EXPECT_EQ(out.str(), "imported 2 accounts: 1 added, 1 updated\n");
  EXPECT_EQ(store_->FindAccount("ann")->account.expiry_date, "2031-01-01");
  EXPECT_EQ(store_->FindAccount("tim")->account.remaining_seconds, 3600u);

  // Opening the file again empties it, so the broken line is all that the second import sees.
  std::ofstream(file) << "broken line\n";
  EXPECT_EQ(ImportAccountsCommand(*store_, file, {in, out, err}), 2);
}

TEST_P(StoreTest, ANewerSchemaIsRefused) {
  store_.reset();
  // Adding one to the stored version keeps the case valid whatever the current schema version is.
  ASSERT_TRUE(GetParam().execute(location_, "UPDATE schema_version SET version = version + 1"));
  try {
    // The exception is caught by hand because its text is checked too; one of another type would
    // leave the body and gtest would report it as a failure.
    OpenStore(location_);
    FAIL() << "a newer schema was opened";
  } catch (const StoreTooNew& refused) {
    EXPECT_NE(std::string(refused.what()).find("newer than this program"), std::string::npos);
  }
}

TEST_P(StoreTest, ServersStartingTogetherMigrateOnce) {
  // SetUp has already migrated this store, so it is of no use here; the race needs a location that
  // nobody has opened yet.
  store_.reset();
  // A fresh store, opened by several at once.
  const std::string fresh_text = GetParam().location(folder_);
  std::string error;
  std::optional<StoreLocation> fresh = ParseStoreLocation(fresh_text, error);
  ASSERT_TRUE(fresh) << error;
  constexpr int kServers = 4;
  std::atomic<int> opened{0};
  std::vector<std::thread> servers;
  for (int i = 0; i < kServers; ++i) {
    servers.emplace_back([&] {
      try {
        // Reading the change count also shows that the schema is usable, not just that the open
        // returned.
        OpenStore(*fresh)->ChangeCount();
        ++opened;
      } catch (const StoreError& failed) {
        // An exception that left the thread's function would end the whole test program, so it is
        // turned into a recorded failure.
        ADD_FAILURE() << failed.what();
      }
    });
  }
  for (std::thread& server : servers) server.join();
  EXPECT_EQ(opened, kServers);
  EXPECT_EQ(OpenStore(*fresh)->ChangeCount(), 0);  // the first row was written once
}

INSTANTIATE_TEST_SUITE_P(Backends, StoreTest, ::testing::ValuesIn(Backends()),
                         [](const ::testing::TestParamInfo<Backend>& backend) {
                           // Without this function gtest would number the backends; with it a case
                           // is called, for example,
                           // Backends/StoreTest.ANewerSchemaIsRefused/sqlite.
                           return backend.param.name;
                         });

TEST(StoreLocationTest, NamesOnlyKnownStores) {
  std::string error;
  std::optional<StoreLocation> sqlite = ParseStoreLocation("sqlite:/var/x.db", error);
  ASSERT_TRUE(sqlite);
  EXPECT_EQ(sqlite->target, "/var/x.db");
  std::optional<StoreLocation> postgresql =
      ParseStoreLocation("postgresql:host=/run/pg dbname=fleet", error, "/etc/pgpass");
  ASSERT_TRUE(postgresql);
  EXPECT_EQ(postgresql->kind, StoreLocation::Kind::kPostgresql);
  EXPECT_EQ(postgresql->target, "host=/run/pg dbname=fleet");
  EXPECT_EQ(postgresql->password_file, "/etc/pgpass");
  // The password never comes from the command line.
  for (const char* bad : {"sqlite:", "mysql:x", "/var/x.db", "", "postgresql:dbname=x password=y",
                          "postgresql:postgresql://u:secret@h/db", "postgresql:dbname='x"}) {
    // Emptied for each text, so that a message left by the one before cannot pass for this one's.
    error.clear();
    EXPECT_FALSE(ParseStoreLocation(bad, error)) << bad;
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
}  // namespace halyard
