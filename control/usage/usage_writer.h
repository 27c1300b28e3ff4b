#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>

#include "control/usage/usage_deltas.h"
#include "control/usage/usage_file.h"
#include "platform/event_target.h"
#include "proxy/connection_registry.h"

namespace halyard {

// What the user is told when usage.sqlite3 was damaged and kept aside ("%s" the kept file).
inline constexpr char kDamagedUsagePattern[] = "流量记录文件已损坏，已另存为 %s，并重新开始记录";
// What the user is told when usage.sqlite3 cannot be written ("%s" SQLite's reason).
inline constexpr char kUsageWriteFailedPattern[] = "流量记录写入失败: %s";

// Writes what the connections of the local ports pass into the usage history of the client's
// folder, on a thread of its own: every `period` it takes the deltas from the connection
// registry and adds them in one transaction, so the history is at most one period behind and
// a crash loses at most the batch being gathered. A batch that cannot be written stays for the
// next; a damaged file is kept aside (a run-log line to `owner`) and a new one started. The
// last batch is written when it is destroyed.
class UsageHistoryWriter {
 public:
  static constexpr std::chrono::seconds kDefaultPeriod{5};

  // `owner` (may be null) receives the run-log lines and must outlive the writer.
  UsageHistoryWriter(std::string folder, EventTarget* owner,
                     std::chrono::milliseconds period = kDefaultPeriod,
                     ConnectionRegistry& registry = GlobalConnectionRegistry());
  ~UsageHistoryWriter();
  UsageHistoryWriter(const UsageHistoryWriter&) = delete;
  UsageHistoryWriter& operator=(const UsageHistoryWriter&) = delete;

 private:
  void Run();
  void WriteBatch();
  // The open file, opened (or started anew after keeping a damaged one aside) when needed.
  UsageFile* File();
  void SetAside();
  void Log(const std::string& line);

  const std::string folder_;
  EventTarget* const owner_;
  const std::chrono::milliseconds period_;
  ConnectionRegistry& registry_;

  // Used by the writer's thread only.
  UsageDeltas deltas_;
  std::optional<UsageFile> file_;
  std::map<std::tuple<std::string, std::string, std::string>, UsageRow> pending_;
  bool failure_logged_ = false;

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;  // last: starts once the rest is made
};

}  // namespace halyard
