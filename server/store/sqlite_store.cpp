#include "server/store/sqlite_store.h"

namespace halyard {

namespace {

// How long a statement waits for another process's write to finish before it fails.
constexpr int kBusyWaitMs = 5000;

}  // namespace

SqliteStore::SqliteStore(const std::string& path) {
  sqlite3* db = nullptr;
  const int status = sqlite3_open_v2(
      path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  db_.reset(db);
  if (status != SQLITE_OK) {
    throw StoreError("cannot open " + path + ": " +
                     (db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(status)));
  }
  sqlite3_busy_timeout(db_.get(), kBusyWaitMs);
  // Readers go on while one process writes; a crash loses nothing that was committed.
  Execute("PRAGMA journal_mode = WAL");
  Execute("PRAGMA synchronous = NORMAL");
  Migrate();
}

void SqliteStore::Fail() const {
  throw StoreError(std::string("SQLite: ") + sqlite3_errmsg(db_.get()));
}

void SqliteStore::Execute(const char* sql) {
  if (sqlite3_exec(db_.get(), sql, nullptr, nullptr, nullptr) != SQLITE_OK) Fail();
}

sqlite3_stmt* SqliteStore::Prepared(const char* sql) {
  auto found = prepared_.find(std::string_view(sql));
  if (found != prepared_.end()) return found->second.get();
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db_.get(), sql, -1, &statement, nullptr) != SQLITE_OK) Fail();
  return prepared_.emplace(sql, Statement(statement)).first->second.get();
}

SqlStore::Outcome SqliteStore::Run(const char* sql, const std::vector<std::string>& parameters) {
  sqlite3_stmt* statement = Prepared(sql);
  // Whatever happens below, the statement is ready for its next use.
  struct Rewind {
    sqlite3_stmt* statement;
    ~Rewind() {
      sqlite3_reset(statement);
      sqlite3_clear_bindings(statement);
    }
  } rewind{statement};
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    const std::string name = "$" + std::to_string(i + 1);
    const int index = sqlite3_bind_parameter_index(statement, name.c_str());
    if (index == 0) continue;  // a parameter the statement does not use
    const std::string& value = parameters[i];
    if (sqlite3_bind_text(statement, index, value.data(), static_cast<int>(value.size()),
                          SQLITE_TRANSIENT) != SQLITE_OK) {
      Fail();
    }
  }
  Outcome outcome;
  for (;;) {
    const int status = sqlite3_step(statement);
    if (status == SQLITE_DONE) break;
    if (status != SQLITE_ROW) Fail();
    Row row;
    const int columns = sqlite3_column_count(statement);
    for (int column = 0; column < columns; ++column) {
      const auto* text = sqlite3_column_text(statement, column);
      row.emplace_back(text == nullptr ? "" : reinterpret_cast<const char*>(text),
                       static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
    }
    outcome.rows.push_back(std::move(row));
  }
  outcome.changed = sqlite3_changes(db_.get());
  return outcome;
}

// IMMEDIATE takes the write lock at once: of two servers migrating together, the second waits
// and then finds the schema done, and no write fails on a lock upgrade.
void SqliteStore::Begin() { Execute("BEGIN IMMEDIATE"); }
void SqliteStore::Commit() { Execute("COMMIT"); }
void SqliteStore::Rollback() noexcept {
  sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
}

}  // namespace halyard
