#include "server/store/postgresql_store.h"

#include <charconv>

namespace halyard {

namespace {

// The channel account changes are announced on.
constexpr char kChangeChannel[] = "halyard_accounts";
// The advisory lock servers starting together take for the migration: any fixed number,
// the same in every version of the program.
constexpr char kMigrationLock[] = "4779320153116411";

}  // namespace

bool ConnectionStringHasPassword(const std::string& connection, std::string& error) {
  char* message = nullptr;
  PQconninfoOption* options = PQconninfoParse(connection.c_str(), &message);
  if (options == nullptr) {
    error = message != nullptr ? message : "unreadable connection string";
    PQfreemem(message);
    return true;
  }
  bool has = false;
  for (PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
    if (std::string_view(option->keyword) == "password" && option->val != nullptr) has = true;
  }
  PQconninfoFree(options);
  if (has) error = "the connection string must not carry the password: use --store-password-file";
  return has;
}

PostgresqlStore::PostgresqlStore(const std::string& connection, const std::string& password_file) {
  std::string error;
  if (ConnectionStringHasPassword(connection, error)) throw StoreError(error);
  // The string is expanded as libpq's own; the password file is a parameter beside it.
  const char* keywords[] = {"dbname", password_file.empty() ? nullptr : "passfile", nullptr};
  const char* values[] = {connection.c_str(), password_file.c_str(), nullptr};
  connection_.reset(PQconnectdbParams(keywords, values, /*expand_dbname=*/1));
  if (!connection_ || PQstatus(connection_.get()) != CONNECTION_OK) {
    throw StoreError(std::string("PostgreSQL: ") +
                     (connection_ ? PQerrorMessage(connection_.get()) : "out of memory"));
  }
  // What the server says outside a statement (its own shutdown) reaches the service log as the
  // outage's line, not on stderr from libpq.
  PQsetNoticeProcessor(
      connection_.get(), [](void*, const char*) {}, nullptr);
  Run("SET client_min_messages TO warning", {});
  Migrate();
}

const std::string& PostgresqlStore::Prepared(const char* sql, int parameters) {
  auto found = prepared_.find(sql);
  if (found != prepared_.end()) return found->second;
  std::string name = "halyard_" + std::to_string(prepared_.size());
  std::unique_ptr<PGresult, Closer> prepared(
      PQprepare(connection_.get(), name.c_str(), sql, parameters, nullptr));
  if (!prepared || PQresultStatus(prepared.get()) != PGRES_COMMAND_OK) {
    throw StoreError(std::string("PostgreSQL: ") + PQerrorMessage(connection_.get()));
  }
  return prepared_.emplace(sql, std::move(name)).first->second;
}

SqlStore::Outcome PostgresqlStore::Run(const char* sql,
                                       const std::vector<std::string>& parameters) {
  std::vector<const char*> values;
  values.reserve(parameters.size());
  for (const std::string& parameter : parameters) values.push_back(parameter.c_str());
  const int count = static_cast<int>(values.size());
  // The statements with parameters are the ones run again and again: parsed and planned once
  // per connection. The others (transactions, LISTEN, the schema's) cannot all be prepared.
  std::unique_ptr<PGresult, Closer> result(
      count > 0 ? PQexecPrepared(connection_.get(), Prepared(sql, count).c_str(), count,
                                 values.data(), nullptr, nullptr, /*resultFormat=*/0)
                : PQexecParams(connection_.get(), sql, 0, nullptr, nullptr, nullptr, nullptr,
                               /*resultFormat=*/0));
  const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    throw StoreError(std::string("PostgreSQL: ") + PQerrorMessage(connection_.get()));
  }
  Outcome outcome;
  const int rows = PQntuples(result.get());
  const int columns = PQnfields(result.get());
  for (int row = 0; row < rows; ++row) {
    Row values_of_row;
    for (int column = 0; column < columns; ++column) {
      values_of_row.emplace_back(PQgetvalue(result.get(), row, column),
                                 static_cast<std::size_t>(PQgetlength(result.get(), row, column)));
    }
    outcome.rows.push_back(std::move(values_of_row));
  }
  const std::string_view touched = PQcmdTuples(result.get());
  std::from_chars(touched.data(), touched.data() + touched.size(), outcome.changed);
  return outcome;
}

void PostgresqlStore::Begin() { Run("BEGIN", {}); }
void PostgresqlStore::Commit() { Run("COMMIT", {}); }
void PostgresqlStore::Rollback() noexcept {
  PGresult* result = PQexec(connection_.get(), "ROLLBACK");
  PQclear(result);
}

// Released with the transaction: servers starting together migrate one after another, and
// each after the first finds the schema done.
void PostgresqlStore::LockForMigration() {
  Run("SELECT pg_advisory_xact_lock($1)", {kMigrationLock});
}

// Delivered when the transaction commits, to every server listening.
void PostgresqlStore::Announce() { Run("SELECT pg_notify($1, '')", {kChangeChannel}); }

int PostgresqlStore::ListenForChanges() {
  Run((std::string("LISTEN ") + kChangeChannel).c_str(), {});
  return PQsocket(connection_.get());
}

void PostgresqlStore::TakeChangeNotices() {
  if (PQconsumeInput(connection_.get()) == 0) {
    throw StoreError(std::string("PostgreSQL: ") + PQerrorMessage(connection_.get()));
  }
  while (PGnotify* notice = PQnotifies(connection_.get())) PQfreemem(notice);
}

}  // namespace halyard
