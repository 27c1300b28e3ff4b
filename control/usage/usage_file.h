#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace halyard {

// The usage history in the client's folder: bytes up and down per local day, route and site.
inline constexpr char kUsageFileName[] = "usage.sqlite3";
// Days kept; older rows are deleted as batches are written.
inline constexpr int kUsageDaysKept = 400;

// Bytes of one day, route and site.
struct UsageRow {
  std::string day;    // "YYYY-MM-DD"
  std::string route;  // "tunnel", "direct"
  std::string site;
  std::uint64_t up = 0;
  std::uint64_t down = 0;
};

// A total of a query: `key` is the day, the month ("YYYY-MM") or the site.
struct UsageTotal {
  std::string key;
  std::string route;  // empty for sites, which add their routes up
  std::uint64_t up = 0;
  std::uint64_t down = 0;
};

enum class UsageGrouping { kDay, kMonth, kSite };

enum class UsageFileError {
  kMissing,  // no history yet (reading only)
  kDamaged,  // not a database, or one whose pages are broken
  kFailed,   // another failure of SQLite (no room, no access, locked for too long)
};

// One connection to usage.sqlite3 (write-ahead log, so a reader never waits for the writer
// and a crash loses no committed batch).
class UsageFile {
 public:
  // Opens the file in `folder` for writing, creating it when missing.
  static Result<UsageFile, UsageFileError> OpenForWriting(const std::string& folder);
  // Opens an existing file for reading; kMissing when there is none.
  static Result<UsageFile, UsageFileError> OpenForReading(const std::string& folder);

  // Adds the rows to what their day, route and site hold, and deletes the days before
  // `oldest_kept`, in one transaction: all of it or nothing.
  Result<bool, UsageFileError> Add(const std::vector<UsageRow>& rows,
                                   const std::string& oldest_kept);
  // The totals of the days from `first` to `last` ("YYYY-MM-DD", both included), grouped by
  // day or month and route (oldest first), or by site (the largest first, at most `limit`
  // when it is not 0).
  Result<std::vector<UsageTotal>, UsageFileError> Totals(UsageGrouping grouping,
                                                         const std::string& first,
                                                         const std::string& last,
                                                         std::size_t limit = 0);

 private:
  struct Closer {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
  };
  explicit UsageFile(sqlite3* db) : db_(db) {}
  static Result<UsageFile, UsageFileError> Open(const std::string& path, int flags, bool prepare);

  std::unique_ptr<sqlite3, Closer> db_;
};

// Keeps a damaged usage.sqlite3 of `folder` aside (with its write-ahead log) under the first
// free `usage.sqlite3.damaged[.N]`, so that a new one can start; the kept path, or nothing
// when it could not be kept (then the file is left as it is).
std::optional<std::string> SetAsideDamagedUsageFile(const std::string& folder);

}  // namespace halyard
