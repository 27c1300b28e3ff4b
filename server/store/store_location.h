#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "server/store/store.h"

namespace halyard {

// Where the store is, as --store names it: "sqlite:PATH" or "postgresql:CONNECTION" (a libpq
// connection string or URI, without a password).
struct StoreLocation {
  enum class Kind { kSqlite, kPostgresql };
  Kind kind = Kind::kSqlite;
  std::string target;         // the file, or the connection string
  std::string password_file;  // PostgreSQL: the password file (empty: PGPASSFILE or none)
};

// Nothing, with `error` set, for a text that names no store this program knows.
std::optional<StoreLocation> ParseStoreLocation(std::string_view text, std::string& error,
                                                std::string password_file = {});

// A new connection to the store, its schema brought up to date. Throws StoreError (StoreTooNew
// for a schema newer than the program's).
std::unique_ptr<Store> OpenStore(const StoreLocation& location);

}  // namespace halyard
