#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/socket.h"
#include "platform/wake_flag.h"

namespace halyard {

// How a server answered a connection attempt to its control port.
enum class ProbeOutcome {
  kConnected,  // the handshake completed: `elapsed` is the latency
  kTimedOut,   // nothing came back before the deadline
  kFailed,     // the server or the network refused (`error` holds the error number)
  kCancelled,  // the probe was stopped before it had an answer
};

struct ProbeResult {
  ProbeOutcome outcome = ProbeOutcome::kCancelled;
  std::chrono::microseconds elapsed{0};
  int error = 0;
};

// One address to measure: IPv4 in network byte order, port in host order.
struct ProbeTarget {
  std::uint32_t ip = 0;
  std::uint16_t port = 0;
};

// Measures a server's latency as the time a TCP connect to it takes. Nothing is sent: the
// connection is closed as soon as the handshake completes. Probes run in the background on a
// few worker threads, each with a deadline, and a cancel ends every wait at once.
class LatencyProber {
 public:
  // Called on a worker thread for each target as its result comes, with the target's index.
  using Report = std::function<void(std::size_t index, const ProbeResult& result)>;

  static constexpr int kDefaultWorkers = 4;
  static constexpr std::chrono::milliseconds kDefaultDeadline{3000};

  explicit LatencyProber(int workers = kDefaultWorkers,
                         std::chrono::milliseconds deadline = kDefaultDeadline);
  ~LatencyProber();  // cancels and joins
  LatencyProber(const LatencyProber&) = delete;
  LatencyProber& operator=(const LatencyProber&) = delete;

  // Cancels a run still going, then measures `targets`, at most `workers` at a time; returns at
  // once. Every target gets exactly one report (kCancelled when the run is cancelled first).
  void Start(std::vector<ProbeTarget> targets, Report report);
  // Ends the current run: waits stop at once, targets not yet measured report kCancelled.
  // Returns when no report of the run is still running.
  void Cancel();
  // Waits until the current run has measured every target.
  void Wait();

 private:
  void Work();
  void JoinWorkers();

  const int worker_count_;
  const std::chrono::milliseconds deadline_;
  WakeFlag wake_;  // raised once a cancel was asked for
  std::mutex mutex_;
  std::vector<ProbeTarget> targets_;
  std::size_t next_ = 0;
  Report report_;
  std::vector<std::thread> workers_;
};

// One measurement: a non-blocking connect to `target`, waited for until `deadline`, or until
// `wake_fd` (when not negative) becomes readable.
ProbeResult ProbeTcpConnect(const ProbeTarget& target, std::chrono::milliseconds deadline,
                            int wake_fd = -1);

// The latency as the server page and `servers --ping` show it: whole milliseconds ("12 ms",
// "<1 ms"), "超时" for no answer, "无法连接" for a refusal, empty for a cancelled probe.
std::string LatencyText(const ProbeResult& result);

}  // namespace halyard
