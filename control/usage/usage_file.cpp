/*
 * Keeps the usage history in an SQLite table with one row of totals per day, route and site. A
 * writer opens the file with its table created and its pages checked, then adds rows and prunes
 * old days in one transaction; a reader opens an existing file and sums a range of days. SQLite
 * failures come back as results that tell a damaged file from other errors, and a damaged file can
 * be moved out of the way together with its log.
 */
#include "control/usage/usage_file.h"

#include <unistd.h>

#include <cerrno>

#include "platform/kept_aside.h"

namespace halyard {

namespace {

constexpr int kMostDamagedCopies = 99;
// How long a writer waits for another connection's lock (a reader checkpointing, say).
constexpr int kBusyWaitMs = 5000;

// The primary key is what the ON CONFLICT clause in Add matches. Its first column is the day, so
// day ranges and pruning can use the key's order.
constexpr char kSchema[] =
    "CREATE TABLE IF NOT EXISTS usage ("
    " day TEXT NOT NULL, route TEXT NOT NULL, site TEXT NOT NULL,"
    " up INTEGER NOT NULL DEFAULT 0, down INTEGER NOT NULL DEFAULT 0,"
    " PRIMARY KEY (day, route, site)) WITHOUT ROWID";

struct StatementCloser {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementCloser>;

UsageFileError ErrorOf(int code) {
  // Extended codes keep the primary code in their low byte: 267 & 0xFF is 11, SQLITE_CORRUPT.
  const int primary = code & 0xFF;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB ? UsageFileError::kDamaged
                                                               : UsageFileError::kFailed;
}

Failure<UsageFileError> FailureOf(sqlite3* db, int code) {
  // The connection's message describes its latest failed call, so this must run before another
  // call on the same connection.
  return {ErrorOf(code), db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code)};
}

std::string PathIn(const std::string& folder) { return folder + "/" + kUsageFileName; }

}  // namespace

Result<UsageFile, UsageFileError> UsageFile::Open(const std::string& path, int flags,
                                                  bool prepare) {
  sqlite3* raw = nullptr;
  // NOMUTEX leaves out SQLite's own locking of the connection, so two threads must not use one
  // UsageFile at the same time.
  const int opened = sqlite3_open_v2(path.c_str(), &raw, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  // SQLite usually hands back a connection even when opening fails, so it is wrapped before the
  // result is looked at, and its message can still be read.
  UsageFile file(raw);
  if (opened != SQLITE_OK) return FailureOf(raw, opened);
  // Set before the first statement runs, so that it covers the steps below too.
  sqlite3_busy_timeout(raw, kBusyWaitMs);
  sqlite3_extended_result_codes(raw, 1);
  // Garbage in place of a database shows at the first read of its header; broken pages show in
  // the check, so a damaged file is found at the start rather than at some later write.
  const char* steps = prepare ? "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;" : "";
  // A writer sets the journal mode and then creates the table. A reader has no first step; its
  // query is there to make SQLite read the file, which opening alone does not do.
  for (const char* sql : {steps, prepare ? kSchema : "SELECT count(*) FROM sqlite_master"}) {
    if (*sql == '\0') continue;
    const int done = sqlite3_exec(raw, sql, nullptr, nullptr, nullptr);
    if (done != SQLITE_OK) return FailureOf(raw, done);
  }
  if (prepare) {
    sqlite3_stmt* raw_check = nullptr;
    int code = sqlite3_prepare_v2(raw, "PRAGMA quick_check", -1, &raw_check, nullptr);
    Statement check(raw_check);
    if (code != SQLITE_OK) return FailureOf(raw, code);
    code = sqlite3_step(check.get());
    if (code != SQLITE_ROW) return FailureOf(raw, code);
    // A sound file gives the single row "ok". Otherwise the rows describe the damage, and the
    // first of them becomes the failure's message.
    const auto* verdict = reinterpret_cast<const char*>(sqlite3_column_text(check.get(), 0));
    if (verdict == nullptr || std::string(verdict) != "ok") {
      return Failure<UsageFileError>{UsageFileError::kDamaged, verdict != nullptr ? verdict : ""};
    }
  }
  return file;
}

Result<UsageFile, UsageFileError> UsageFile::OpenForWriting(const std::string& folder) {
  return Open(PathIn(folder), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, true);
}

Result<UsageFile, UsageFileError> UsageFile::OpenForReading(const std::string& folder) {
  const std::string path = PathIn(folder);
  // Only a file that does not exist counts as missing; when access fails for another reason, Open
  // goes on to report the error.
  if (::access(path.c_str(), F_OK) != 0 && errno == ENOENT) {
    return Failure<UsageFileError>{UsageFileError::kMissing, "no usage history yet"};
  }
  // Read-write (never creating): a reader of a file in write-ahead mode needs its shared
  // index, which it may have to make when no client runs.
  return Open(path, SQLITE_OPEN_READWRITE, false);
}

Result<bool, UsageFileError> UsageFile::Add(const std::vector<UsageRow>& rows,
                                            const std::string& oldest_kept) {
  sqlite3* db = db_.get();
  // Takes the write lock at the start, so waiting for another writer happens here and not halfway
  // through the rows. The inserts and the pruning then take effect together or not at all.
  int code = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  if (code != SQLITE_OK) return FailureOf(db, code);
  const auto fail = [db](int failed) -> Result<bool, UsageFileError> {
    // Built before the rollback, which would replace the connection's error message.
    Failure<UsageFileError> failure = FailureOf(db, failed);
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return failure;
  };
  sqlite3_stmt* raw = nullptr;
  // `excluded` is the row that could not be inserted: a stored up of 100 and a new one of 50 leave
  // 150.
  code = sqlite3_prepare_v2(db,
                            "INSERT INTO usage (day, route, site, up, down) VALUES (?, ?, ?, ?, ?)"
                            " ON CONFLICT (day, route, site) DO UPDATE SET"
                            " up = up + excluded.up, down = down + excluded.down",
                            -1, &raw, nullptr);
  Statement insert(raw);
  if (code != SQLITE_OK) return fail(code);
  for (const UsageRow& row : rows) {
    // A statement that has been stepped refuses new bindings until it is reset. The old bindings
    // survive the reset, but all five are overwritten here.
    sqlite3_reset(insert.get());
    sqlite3_bind_text(insert.get(), 1, row.day.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert.get(), 2, row.route.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert.get(), 3, row.site.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(insert.get(), 4, static_cast<sqlite3_int64>(row.up));
    sqlite3_bind_int64(insert.get(), 5, static_cast<sqlite3_int64>(row.down));
    code = sqlite3_step(insert.get());
    if (code != SQLITE_DONE) return fail(code);
  }
  raw = nullptr;
  // Days compare as text, which for YYYY-MM-DD is date order. The limit itself stays: "2024-03-01"
  // removes "2024-02-29" and keeps "2024-03-01".
  code = sqlite3_prepare_v2(db, "DELETE FROM usage WHERE day < ?", -1, &raw, nullptr);
  Statement prune(raw);
  if (code != SQLITE_OK) return fail(code);
  sqlite3_bind_text(prune.get(), 1, oldest_kept.c_str(), -1, SQLITE_TRANSIENT);
  code = sqlite3_step(prune.get());
  if (code != SQLITE_DONE) return fail(code);
  code = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  if (code != SQLITE_OK) return fail(code);
  return true;
}

// Both ends of the range are included. Each grouping selects the same four columns (key, route,
// up, down), so one loop reads them all; the site grouping sums over routes and leaves the route
// empty.
Result<std::vector<UsageTotal>, UsageFileError> UsageFile::Totals(UsageGrouping grouping,
                                                                  const std::string& first,
                                                                  const std::string& last,
                                                                  std::size_t limit) {
  std::string sql;
  switch (grouping) {
    case UsageGrouping::kDay:
      sql =
          "SELECT day, route, sum(up), sum(down) FROM usage WHERE day BETWEEN ?1 AND ?2"
          " GROUP BY day, route ORDER BY day, route";
      break;
    case UsageGrouping::kMonth:
      // The first seven characters of the day are its month. Only days within the range are
      // summed, so the first and last month may be partial.
      sql =
          "SELECT substr(day, 1, 7) AS month, route, sum(up), sum(down) FROM usage"
          " WHERE day BETWEEN ?1 AND ?2 GROUP BY month, route ORDER BY month, route";
      break;
    case UsageGrouping::kSite:
      sql =
          "SELECT site, '', sum(up), sum(down) FROM usage WHERE day BETWEEN ?1 AND ?2"
          " GROUP BY site ORDER BY sum(up) + sum(down) DESC, site";
      // Applied after the sort, so the sites with the most traffic are kept; 0 means no limit.
      if (limit != 0) sql += " LIMIT " + std::to_string(limit);
      break;
  }
  sqlite3_stmt* raw = nullptr;
  int code = sqlite3_prepare_v2(db_.get(), sql.c_str(), -1, &raw, nullptr);
  Statement query(raw);
  if (code != SQLITE_OK) return FailureOf(db_.get(), code);
  sqlite3_bind_text(query.get(), 1, first.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(query.get(), 2, last.c_str(), -1, SQLITE_TRANSIENT);
  std::vector<UsageTotal> totals;
  while ((code = sqlite3_step(query.get())) == SQLITE_ROW) {
    const auto text = [&](int column) {
      const unsigned char* value = sqlite3_column_text(query.get(), column);
      return value != nullptr ? std::string(reinterpret_cast<const char*>(value)) : std::string();
    };
    totals.push_back(UsageTotal{text(0), text(1),
                                static_cast<std::uint64_t>(sqlite3_column_int64(query.get(), 2)),
                                static_cast<std::uint64_t>(sqlite3_column_int64(query.get(), 3))});
  }
  // The loop also ends on an error, and then the totals read so far are dropped rather than
  // returned as complete.
  if (code != SQLITE_DONE) return FailureOf(db_.get(), code);
  return totals;
}

std::optional<std::string> SetAsideDamagedUsageFile(const std::string& folder) {
  const std::string path = PathIn(folder);
  std::optional<std::string> kept = LinkAsDamaged(path, kMostDamagedCopies);
  // With no copy kept, nothing is removed and the damaged file stays in place.
  if (!kept) return std::nullopt;
  ::unlink(path.c_str());
  // The log belongs to the damaged file: left in place, SQLite would replay it into the new one.
  const std::string log = path + "-wal";
  // Kept beside the damaged file where it can be (there is none after a clean close); it
  // cannot stay in place either way.
  [[maybe_unused]] const int linked = ::link(log.c_str(), (*kept + "-wal").c_str());
  ::unlink(log.c_str());
  ::unlink((path + "-shm").c_str());
  return kept;
}

}  // namespace halyard
