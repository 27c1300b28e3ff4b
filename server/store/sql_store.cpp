/*
 * Turns store operations into SQL text with numbered parameters, hands it to the backend's Run,
 * and converts the text columns that come back into numbers and structs. Work whose statements
 * must hold together goes through InTransaction, which commits on return and rolls back on an
 * exception; the other operations call Run directly. A change to an account also raises a counter
 * row in the same transaction, so that other servers can notice it. Migrate has to run before the
 * other operations, since it creates their tables.
 */
#include "server/store/sql_store.h"

#include <charconv>
#include <iterator>

#include "server/store/schema.h"

namespace halyard {

namespace {

// Each entry takes the schema from the version before it to its own number (entry 0: to 1).
// Types and statements both backends read alike.
constexpr const char* kMigrations[][7] = {
    {
        "CREATE TABLE accounts (name TEXT PRIMARY KEY, password_md5 TEXT NOT NULL, "
        "type BIGINT NOT NULL, max_connections BIGINT NOT NULL, "
        "remaining_seconds BIGINT NOT NULL, expiry_date TEXT NOT NULL, "
        "bandwidth BIGINT NOT NULL, enabled BIGINT NOT NULL)",
        "CREATE TABLE account_changes (id BIGINT PRIMARY KEY CHECK (id = 1), "
        "counter BIGINT NOT NULL)",
        "INSERT INTO account_changes (id, counter) VALUES (1, 0)",
        "CREATE TABLE usage_bytes (account TEXT NOT NULL, day TEXT NOT NULL, "
        "server TEXT NOT NULL, bytes_in BIGINT NOT NULL, bytes_out BIGINT NOT NULL, "
        "PRIMARY KEY (account, day, server))",
        "CREATE TABLE servers (server TEXT PRIMARY KEY, generation BIGINT NOT NULL, "
        "lease_until BIGINT NOT NULL)",
        // One row per logged-in account: the key is what keeps a second login out.
        "CREATE TABLE sessions (account TEXT PRIMARY KEY, server TEXT NOT NULL, "
        "generation BIGINT NOT NULL, started BIGINT NOT NULL)",
        "CREATE TABLE fleet_messages (id BIGINT PRIMARY KEY, account TEXT NOT NULL, "
        "reason BIGINT NOT NULL, text TEXT NOT NULL, created BIGINT NOT NULL)",
    },
};
// Ties the version constant to the list: raising one without the other does not compile, so
// Migrate's loop cannot index past the last entry.
static_assert(std::size(kMigrations) == kStoreSchemaVersion);

// The order matters: AccountOf reads the columns by position, and ParametersOf supplies $1 to $8
// in the same order.
constexpr char kAccountColumns[] =
    "name, password_md5, type, max_connections, remaining_seconds, expiry_date, bandwidth, "
    "enabled";

// Text that does not start with a number leaves the value at 0, so a NULL column, which arrives as
// empty text, reads as 0.
std::int64_t Number(const std::string& text) {
  std::int64_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

// The casts narrow without a range check: the numbers are expected to be ones ParametersOf wrote
// from the same field types. A row with fewer than eight columns throws from at().
StoreAccount AccountOf(const std::vector<std::string>& row) {
  StoreAccount found;
  Account& account = found.account;
  account.name = row.at(0);
  account.password_md5 = row.at(1);
  account.type = static_cast<std::uint8_t>(Number(row.at(2)));
  account.max_connections = static_cast<std::uint16_t>(Number(row.at(3)));
  account.remaining_seconds = static_cast<std::uint32_t>(Number(row.at(4)));
  account.expiry_date = row.at(5);
  account.bandwidth = static_cast<std::uint32_t>(Number(row.at(6)));
  found.enabled = Number(row.at(7)) != 0;
  return found;
}

// The name comes first because $1 is the key, both in AddAccount's INSERT and in the WHERE of
// UpdateAccount. The flag becomes 1 or 0 for its BIGINT column.
std::vector<std::string> ParametersOf(const StoreAccount& stored) {
  const Account& account = stored.account;
  return {account.name,
          account.password_md5,
          std::to_string(account.type),
          std::to_string(account.max_connections),
          std::to_string(account.remaining_seconds),
          account.expiry_date,
          std::to_string(account.bandwidth),
          stored.enabled ? "1" : "0"};
}

}  // namespace

// Returns what `work` returns, but only after Commit has succeeded, so a caller never gets a
// result for changes that were rolled back. SQLite refuses a BEGIN inside a transaction, so `work`
// must not call another method that uses InTransaction.
template <typename Work>
auto SqlStore::InTransaction(Work work) -> decltype(work()) {
  // Outside the try: when Begin fails there is no transaction to roll back.
  Begin();
  try {
    // A void result cannot be kept in a variable across the Commit, hence the two branches.
    if constexpr (std::is_void_v<decltype(work())>) {
      work();
      Commit();
    } else {
      auto result = work();
      Commit();
      return result;
    }
  } catch (...) {
    // A failed Commit ends here too. Rollback is noexcept, so the first error is the one that
    // reaches the caller.
    Rollback();
    throw;
  }
}

void SqlStore::Migrate() {
  InTransaction([&] {
    LockForMigration();
    Run("CREATE TABLE IF NOT EXISTS schema_version (version BIGINT NOT NULL)", {});
    Outcome read = Run("SELECT version FROM schema_version", {});
    // A new store has an empty version table and counts as version 0.
    const int version = read.rows.empty() ? 0 : static_cast<int>(Number(read.rows[0].at(0)));
    // The throw rolls the transaction back, so a newer store is left as it was.
    if (version > kStoreSchemaVersion) throw StoreTooNew(version);
    if (version == kStoreSchemaVersion) return;
    // Entry `step` leads from version `step` to `step + 1`: a store at version 0 runs entry 0 and
    // is then at 1.
    for (int step = version; step < kStoreSchemaVersion; ++step) {
      for (const char* statement : kMigrations[step]) {
        // An entry with fewer statements than the array is wide is filled up with null pointers.
        if (statement != nullptr) Run(statement, {});
      }
    }
    // The table has no key, so the old row is deleted before the new one goes in: one row remains,
    // and it commits together with the tables it describes.
    Run("DELETE FROM schema_version", {});
    Run("INSERT INTO schema_version (version) VALUES ($1)", {std::to_string(kStoreSchemaVersion)});
  });
}

std::optional<StoreAccount> SqlStore::FindAccount(std::string_view name) {
  // Built on the first call and kept. SqliteStore finds its prepared statement by this text, so
  // later calls reuse it.
  static const std::string sql =
      std::string("SELECT ") + kAccountColumns + " FROM accounts WHERE name = $1";
  Outcome found = Run(sql.c_str(), {std::string(name)});
  if (found.rows.empty()) return std::nullopt;
  return AccountOf(found.rows[0]);
}

std::vector<StoreAccount> SqlStore::ListAccounts() {
  static const std::string sql =
      std::string("SELECT ") + kAccountColumns + " FROM accounts ORDER BY name";
  std::vector<StoreAccount> accounts;
  for (const Row& row : Run(sql.c_str(), {}).rows) accounts.push_back(AccountOf(row));
  return accounts;
}

// Must run inside the transaction that changed the account: the counter then moves exactly when
// the change commits, and a failure here undoes the change as well.
void SqlStore::CountChange() {
  Run("UPDATE account_changes SET counter = counter + 1 WHERE id = 1", {});
  Announce();
}

bool SqlStore::AddAccount(const StoreAccount& account) {
  static const std::string sql = std::string("INSERT INTO accounts (") + kAccountColumns +
                                 ") VALUES ($1, $2, $3, $4, $5, $6, $7, $8) "
                                 "ON CONFLICT (name) DO NOTHING";
  return InTransaction([&] {
    // A name already taken gives a changed count of 0 instead of an error, and the counter then
    // stays where it is.
    const bool added = Run(sql.c_str(), ParametersOf(account)).changed == 1;
    if (added) CountChange();
    return added;
  });
}

// Replaces every field but the name, so the caller has to pass a complete account. A matched row
// counts as changed even if its values stay the same, so writing identical data returns true and
// raises the counter.
bool SqlStore::UpdateAccount(const StoreAccount& account) {
  return InTransaction([&] {
    const bool found =
        Run("UPDATE accounts SET password_md5 = $2, type = $3, max_connections = $4, "
            "remaining_seconds = $5, expiry_date = $6, bandwidth = $7, enabled = $8 "
            "WHERE name = $1",
            ParametersOf(account))
            .changed == 1;
    if (found) CountChange();
    return found;
  });
}

// Deletes the accounts row alone. No foreign key ties the other tables to it, so usage and session
// rows of that name stay.
bool SqlStore::RemoveAccount(std::string_view name) {
  return InTransaction([&] {
    const bool found =
        Run("DELETE FROM accounts WHERE name = $1", {std::string(name)}).changed == 1;
    if (found) CountChange();
    return found;
  });
}

std::int64_t SqlStore::ChangeCount() {
  Outcome read = Run("SELECT counter FROM account_changes WHERE id = 1", {});
  return read.rows.empty() ? 0 : Number(read.rows[0].at(0));
}

// With 100 seconds left, charging 30 returns 70 and charging 130 returns 0. The subtraction
// happens inside the statement, not on a value read earlier, so charges from several servers add
// up. The type filter makes a dated account look like a missing one: no row comes back.
std::optional<std::uint32_t> SqlStore::ChargeSeconds(std::string_view name, std::uint32_t seconds) {
  // Spent time is no change of the account's data: the change count stays.
  Outcome left =
      Run("UPDATE accounts SET remaining_seconds = CASE WHEN remaining_seconds > $2 "
          "THEN remaining_seconds - $2 ELSE 0 END WHERE name = $1 AND type IN (0, 5) "
          "RETURNING remaining_seconds",
          {std::string(name), std::to_string(seconds)});
  if (left.rows.empty()) return std::nullopt;
  return static_cast<std::uint32_t>(Number(left.rows[0].at(0)));
}

// There is one row per server name, and a new run overwrites the generation of the one before. The
// lease and the cleanup share a transaction, so no other connection sees the new generation next
// to the old run's sessions.
void SqlStore::RenewLease(std::string_view server, std::int64_t generation, std::int64_t until_ms) {
  InTransaction([&] {
    const std::vector<std::string> parameters = {std::string(server), std::to_string(generation),
                                                 std::to_string(until_ms)};
    Run("INSERT INTO servers (server, generation, lease_until) VALUES ($1, $2, $3) "
        "ON CONFLICT (server) DO UPDATE SET generation = excluded.generation, "
        "lease_until = excluded.lease_until",
        parameters);
    // A renewal by the same run deletes nothing. When a server that held accounts as generation 7
    // renews as 8, the rows of 7 go.
    Run("DELETE FROM sessions WHERE server = $1 AND generation <> $2",
        {parameters[0], parameters[1]});
  });
}

// Example: server a holds the account and its lease ends at 5000. A claim by server b at 5000
// still finds the lease running, changes nothing and returns false; at 5001 the row passes to b. A
// run without a row in servers counts as having no lease, so RenewLease has to come before its
// claims can keep others out.
bool SqlStore::ClaimSession(std::string_view account, std::string_view server,
                            std::int64_t generation, std::int64_t now_ms) {
  // One statement, so one round trip: the row is written when there is none, taken over when
  // the run that wrote it holds no lease any more, and kept when it is this run's. It comes
  // back only then. Two claims at once both reach the key: the second sees the first's row.
  Outcome claimed =
      Run("INSERT INTO sessions (account, server, generation, started) VALUES ($1, $2, $3, $4) "
          "ON CONFLICT (account) DO UPDATE SET server = excluded.server, "
          "generation = excluded.generation, started = excluded.started "
          "WHERE (sessions.server = excluded.server AND sessions.generation = "
          "excluded.generation) OR NOT EXISTS (SELECT 1 FROM servers WHERE servers.server = "
          "sessions.server AND servers.generation = sessions.generation AND "
          "servers.lease_until >= excluded.started) "
          "RETURNING server",
          {std::string(account), std::string(server), std::to_string(generation),
           std::to_string(now_ms)});
  return !claimed.rows.empty();
}

void SqlStore::ReleaseSession(std::string_view account, std::string_view server,
                              std::int64_t generation) {
  // Matching the server and generation keeps a late release from deleting a claim that another run
  // has taken over. Releasing twice does no harm, as the second call finds no row.
  Run("DELETE FROM sessions WHERE account = $1 AND server = $2 AND generation = $3",
      {std::string(account), std::string(server), std::to_string(generation)});
}

// The id in `message` is ignored, since the store gives its own. If ids 4, 5 and 6 are all past
// their time, 4 and 5 are deleted, 6 stays and the new message becomes 7.
void SqlStore::PostFleetMessage(const FleetMessage& message, std::int64_t now_ms,
                                std::int64_t keep_after_ms) {
  InTransaction([&] {
    // The ids rise in the order of the commits: the transaction excludes other writers
    // (PostgreSQL: the row lock on the counter row).
    Run("UPDATE account_changes SET id = id WHERE id = 1", {});
    // The newest stays: the next id follows it, so no server mistakes a new one for seen.
    Run("DELETE FROM fleet_messages WHERE created < $1 AND id < (SELECT MAX(id) FROM "
        "fleet_messages)",
        {std::to_string(keep_after_ms)});
    // MAX over an empty table still yields one row, holding NULL, so the first message is inserted
    // with id 1.
    Run("INSERT INTO fleet_messages (id, account, reason, text, created) "
        "SELECT COALESCE(MAX(id), 0) + 1, CAST($1 AS TEXT), CAST($2 AS BIGINT), "
        "CAST($3 AS TEXT), CAST($4 AS BIGINT) FROM fleet_messages",
        {message.account, std::to_string(message.reason), message.text, std::to_string(now_ms)});
  });
}

// The bound is exclusive: a server passes the last id it has handled and gets no message twice.
// Ids start at 1, so 0 returns everything still stored.
std::vector<FleetMessage> SqlStore::FleetMessagesAfter(std::int64_t after) {
  std::vector<FleetMessage> messages;
  for (const Row& row : Run("SELECT id, account, reason, text FROM fleet_messages WHERE id > $1 "
                            "ORDER BY id",
                            {std::to_string(after)})
                            .rows) {
    messages.push_back(
        {Number(row.at(0)), row.at(1), static_cast<int>(Number(row.at(2))), row.at(3)});
  }
  return messages;
}

std::int64_t SqlStore::LastFleetMessage() {
  Outcome last = Run("SELECT COALESCE(MAX(id), 0) FROM fleet_messages", {});
  return last.rows.empty() ? 0 : Number(last.rows[0].at(0));
}

void SqlStore::AddUsage(std::string_view server, const std::vector<UsageRow>& rows) {
  // An empty batch returns before Begin, so it does not take the write lock for nothing.
  if (rows.empty()) return;
  // The batch is added whole or not at all: after a rollback the same rows can be sent again
  // without counting bytes twice.
  InTransaction([&] {
    for (const UsageRow& row : rows) {
      // Amounts add up: 100 bytes stored and 50 in the row make 150. Two rows for the same account
      // and day in one batch add up as well, since each runs as its own statement.
      Run("INSERT INTO usage_bytes (account, day, server, bytes_in, bytes_out) "
          "VALUES ($1, $2, $3, $4, $5) ON CONFLICT (account, day, server) DO UPDATE "
          "SET bytes_in = usage_bytes.bytes_in + excluded.bytes_in, "
          "bytes_out = usage_bytes.bytes_out + excluded.bytes_out",
          {row.account, row.day, std::string(server), std::to_string(row.bytes_in),
           std::to_string(row.bytes_out)});
    }
  });
}

// Sums over all servers and the chosen days. Days are compared as text, which works because
// YYYY-MM-DD sorts in date order. An account without usage rows in that span is missing from the
// result, not listed with zeros.
std::vector<UsageTotal> SqlStore::Usage(std::string_view account, std::string_view first_day) {
  Outcome sums =
      Run("SELECT account, SUM(bytes_in), SUM(bytes_out) FROM usage_bytes "
          "WHERE (CAST($1 AS TEXT) = '' OR account = $1) AND day >= $2 GROUP BY account ORDER BY "
          "account",
          {std::string(account), std::string(first_day)});
  std::vector<UsageTotal> totals;
  for (const Row& row : sums.rows) {
    totals.push_back({row.at(0), static_cast<std::uint64_t>(Number(row.at(1))),
                      static_cast<std::uint64_t>(Number(row.at(2)))});
  }
  return totals;
}

}  // namespace halyard
