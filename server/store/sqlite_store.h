#pragma once

#include <sqlite3.h>

#include <map>
#include <memory>
#include <string>

#include "server/store/sql_store.h"

namespace halyard {

// The embedded store: one SQLite file, shared by the processes of one machine.
class SqliteStore : public SqlStore {
 public:
  // Opens (and makes, when missing) the file and brings its schema up to date. Throws
  // StoreError, or StoreTooNew when the file's schema is newer than this program's.
  explicit SqliteStore(const std::string& path);

 protected:
  Outcome Run(const char* sql, const std::vector<std::string>& parameters) override;
  void Begin() override;
  void Commit() override;
  void Rollback() noexcept override;

 private:
  struct Closer {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
  };
  using Statement = std::unique_ptr<sqlite3_stmt, Closer>;

  [[noreturn]] void Fail() const;
  void Execute(const char* sql);
  sqlite3_stmt* Prepared(const char* sql);

  std::unique_ptr<sqlite3, Closer> db_;
  std::map<std::string, Statement, std::less<>> prepared_;  // by their text
};

}  // namespace halyard
