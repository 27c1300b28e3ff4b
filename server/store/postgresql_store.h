#pragma once

#include <libpq-fe.h>

#include <memory>
#include <string>
#include <unordered_map>

#include "server/store/sql_store.h"

namespace halyard {

// The fleet's store: a PostgreSQL database that every server of the fleet shares.
class PostgresqlStore : public SqlStore {
 public:
  // Connects with the libpq connection string `connection`; the password, when one is
  // needed, comes from `password_file` (libpq's passfile format) or PGPASSFILE, never from the
  // string itself. Brings the schema up to date. Throws StoreError, or StoreTooNew.
  PostgresqlStore(const std::string& connection, const std::string& password_file);

  int ListenForChanges() override;
  void TakeChangeNotices() override;

 protected:
  Outcome Run(const char* sql, const std::vector<std::string>& parameters) override;
  void Begin() override;
  void Commit() override;
  void Rollback() noexcept override;
  void LockForMigration() override;
  void Announce() override;

 private:
  struct Closer {
    void operator()(PGconn* connection) const { PQfinish(connection); }
    void operator()(PGresult* result) const { PQclear(result); }
  };

  // The statement prepared on this connection for each text, by its name.
  const std::string& Prepared(const char* sql, int parameters);

  std::unique_ptr<PGconn, Closer> connection_;
  std::unordered_map<std::string, std::string> prepared_;
};

// A connection string that carries a password: refused, the password belongs in a file.
bool ConnectionStringHasPassword(const std::string& connection, std::string& error);

}  // namespace halyard
