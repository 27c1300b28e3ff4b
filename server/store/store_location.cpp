/*
 * Turns the text given to --store into a StoreLocation and opens the store it describes.
 * ParseStoreLocation picks the kind by prefix and keeps the rest as the target, and OpenStore
 * builds the matching Store from that. For SQLite it also hands the files to the folder's owner
 * when the process runs as root.
 */
#include "server/store/store_location.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/ignore_result.h"
#include "server/store/postgresql_store.h"
#include "server/store/sqlite_store.h"

namespace halyard {

namespace {

constexpr std::string_view kSqlitePrefix = "sqlite:";
constexpr std::string_view kPostgresqlPrefix = "postgresql:";

// The store's files root makes or touches (an operator's command) go to the owner of their
// folder, so a service running as that folder's user can still open them.
void GiveToFolderOwner(const std::string& path) {
  if (::geteuid() != 0) return;
  // Made absolute first, since a bare name such as store.db has an empty parent path, on which
  // stat would fail.
  std::filesystem::path folder = std::filesystem::absolute(path).parent_path();
  struct stat folder_stat {};
  if (::stat(folder.c_str(), &folder_stat) != 0 || folder_stat.st_uid == 0) return;
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const std::string file = path + suffix;
    if (::access(file.c_str(), F_OK) == 0) {
      IgnoreResult(::chown(file.c_str(), folder_stat.st_uid, folder_stat.st_gid));
    }
  }
}

}  // namespace

std::optional<StoreLocation> ParseStoreLocation(std::string_view text, std::string& error,
                                                std::string password_file) {
  StoreLocation location;
  location.password_file = std::move(password_file);
  // A bare "sqlite:" has no path and falls through to the error at the end, whereas a bare
  // "postgresql:" is accepted with an empty target.
  if (text.starts_with(kSqlitePrefix) && text.size() > kSqlitePrefix.size()) {
    location.kind = StoreLocation::Kind::kSqlite;
    location.target = std::string(text.substr(kSqlitePrefix.size()));
    return location;
  }
  if (text.starts_with(kPostgresqlPrefix)) {
    location.kind = StoreLocation::Kind::kPostgresql;
    location.target = std::string(text.substr(kPostgresqlPrefix.size()));
    if (ConnectionStringHasPassword(location.target, error)) {
      error = "--store: " + error;
      return std::nullopt;
    }
    return location;
  }
  error =
      "--store: expected sqlite:PATH or postgresql:CONNECTION, got \"" + std::string(text) + '"';
  return std::nullopt;
}

std::unique_ptr<Store> OpenStore(const StoreLocation& location) {
  if (location.kind == StoreLocation::Kind::kPostgresql) {
    return std::make_unique<PostgresqlStore>(location.target, location.password_file);
  }
  auto store = std::make_unique<SqliteStore>(location.target);
  // Comes after the store is built, because GiveToFolderOwner passes over files that do not exist
  // yet.
  GiveToFolderOwner(location.target);
  return store;
}

}  // namespace halyard
