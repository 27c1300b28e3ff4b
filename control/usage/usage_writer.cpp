/*
 * Moves traffic counts from the connection registry into the history file on a background thread.
 * Each round turns the registry's records into per-day deltas, merges them into the pending rows
 * and tries to write all of these at once. Pending rows are cleared only after a successful write,
 * so a failed round is retried with the next one's bytes added. The file is opened on demand and
 * replaced when damaged. Only the stop flag is shared under the mutex; the file and pending rows
 * belong to the thread.
 */
#include "control/usage/usage_writer.h"

#include <utility>
#include <vector>

#include "control/usage/usage_days.h"
#include "proxy/run_log.h"

namespace halyard {

UsageHistoryWriter::UsageHistoryWriter(std::string folder, EventTarget* owner,
                                       std::chrono::milliseconds period,
                                       ConnectionRegistry& registry)
    : folder_(std::move(folder)), owner_(owner), period_(period), registry_(registry) {
  registry_.SetCollecting(true);
  thread_ = std::thread([this] { Run(); });
}

UsageHistoryWriter::~UsageHistoryWriter() {
  {
    std::lock_guard hold(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
  // Collecting ends only after the join, because the thread still gathers a last batch on its way
  // out.
  registry_.SetCollecting(false);
}

void UsageHistoryWriter::Run() {
  File();  // a damaged file is found at the start, not at the first bytes
  std::unique_lock hold(mutex_);
  for (;;) {
    // Returns the stop flag's value, so a timeout gives false and a stop ends the wait early. The
    // batch below is written in both cases before the flag is acted on.
    const bool stopping = wake_.wait_for(hold, period_, [this] { return stopping_; });
    // Writing happens unlocked, so the destructor can set the flag during a slow write; the next
    // wait checks it before sleeping.
    hold.unlock();
    WriteBatch();
    if (stopping) return;
    hold.lock();
  }
}

void UsageHistoryWriter::WriteBatch() {
  const std::vector<ConnectionRecord> ended = registry_.TakeEnded();
  const std::vector<ConnectionRecord> open = registry_.Snapshot();
  const UsageDay today = LocalToday();
  for (UsageRow& row : deltas_.Take(open, ended, DayText(today))) {
    auto [at, fresh] = pending_.try_emplace({row.day, row.route, row.site}, row);
    if (!fresh) {
      at->second.up += row.up;
      at->second.down += row.down;
    }
  }
  if (pending_.empty()) return;
  std::vector<UsageRow> rows;
  rows.reserve(pending_.size());
  for (const auto& [key, row] : pending_) rows.push_back(row);
  // Today is one of the 400 days kept, hence 399 days back.
  const std::string oldest_kept = DayText(DaysBefore(today, kUsageDaysKept - 1));
  // A file found damaged while writing is kept aside and the batch goes to the new one.
  for (int attempt = 0; attempt < 2; ++attempt) {
    UsageFile* file = File();
    if (file == nullptr) return;
    const Result<bool, UsageFileError> added = file->Add(rows, oldest_kept);
    if (added) {
      pending_.clear();
      failure_logged_ = false;
      return;
    }
    // Only damage is worth a second attempt at once. Other failures leave the rows pending and are
    // logged once until a write succeeds.
    if (added.error() != UsageFileError::kDamaged) {
      if (!failure_logged_) Log(FillIn(kUsageWriteFailedPattern, {added.text()}));
      failure_logged_ = true;
      return;
    }
    SetAside();
  }
}

UsageFile* UsageHistoryWriter::File() {
  if (file_) return &*file_;
  if (folder_.empty()) return nullptr;  // a client without a folder keeps no history
  Result<UsageFile, UsageFileError> opened = UsageFile::OpenForWriting(folder_);
  if (!opened && opened.error() == UsageFileError::kDamaged) {
    SetAside();
    opened = UsageFile::OpenForWriting(folder_);
  }
  if (!opened) {
    if (!failure_logged_) Log(FillIn(kUsageWriteFailedPattern, {opened.text()}));
    failure_logged_ = true;
    return nullptr;
  }
  file_.emplace(std::move(opened.value()));
  return &*file_;
}

void UsageHistoryWriter::SetAside() {
  file_.reset();  // closed before its file is moved
  if (const std::optional<std::string> kept = SetAsideDamagedUsageFile(folder_)) {
    Log(FillIn(kDamagedUsagePattern, {*kept}));
  }
}

void UsageHistoryWriter::Log(const std::string& line) { PostLogLine(owner_, line); }

}  // namespace halyard
