/*
 * Times TCP handshakes, one by one through ProbeTcpConnect or as a list shared by worker threads.
 * Each worker claims the next index under `mutex_`, then measures and reports outside the lock.
 * `wake_` stops a run: its descriptor ends the waits in progress, and its flag turns the targets
 * left into cancelled reports. Start, Cancel and Wait use `workers_` without the lock, so they
 * must not overlap, nor be called from a report, where a worker would join itself.
 */
#include "control/probes/latency_probe.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>

#include "platform/net.h"
#include "platform/wait.h"

namespace halyard {

namespace {

using std::chrono::steady_clock;

ProbeResult Finished(ProbeOutcome outcome, steady_clock::time_point began, int error = 0) {
  return ProbeResult{
      outcome, std::chrono::duration_cast<std::chrono::microseconds>(steady_clock::now() - began),
      error};
}

}  // namespace

ProbeResult ProbeTcpConnect(const ProbeTarget& target, std::chrono::milliseconds deadline,
                            int wake_fd) {
  const steady_clock::time_point began = steady_clock::now();
  // No port, or an address field that was no address: nothing to connect to.
  if (target.port == 0 || target.ip == 0 || target.ip == 0xFFFFFFFFu) {
    return Finished(ProbeOutcome::kFailed, began, EINVAL);
  }
  Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!socket) return Finished(ProbeOutcome::kFailed, began, errno);
  const sockaddr_in address = Ipv4SocketAddress(target.ip, target.port);
  int result = 0;
  do {
    result = ::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (result != 0 && errno == EINTR);
  if (result == 0) return Finished(ProbeOutcome::kConnected, began);
  if (errno != EINPROGRESS) return Finished(ProbeOutcome::kFailed, began, errno);

  // The limit is counted from `began`, so the time spent on the socket and the connect call is
  // part of it.
  switch (WaitForConnect(socket.fd(), wake_fd, began + deadline)) {
    case ConnectResult::kConnected:
      return Finished(ProbeOutcome::kConnected, began);  // the socket closes here: nothing is sent
    case ConnectResult::kTimedOut:
      return Finished(ProbeOutcome::kTimedOut, began);
    case ConnectResult::kCancelled:
      return Finished(ProbeOutcome::kCancelled, began);
    case ConnectResult::kFailed:
      break;
  }
  // The reason is taken from errno, so nothing that may overwrite it belongs between the wait and
  // this line.
  return Finished(ProbeOutcome::kFailed, began, errno);
}

std::string LatencyText(const ProbeResult& result) {
  switch (result.outcome) {
    case ProbeOutcome::kConnected: {
      // The cast cuts off fractions: 12900 microseconds show as "12 ms", 999 as "<1 ms".
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(result.elapsed);
      return ms.count() < 1 ? "<1 ms" : std::to_string(ms.count()) + " ms";
    }
    case ProbeOutcome::kTimedOut:
      return "超时";
    case ProbeOutcome::kFailed:
      return "无法连接";
    case ProbeOutcome::kCancelled:
      break;
  }
  return "";
}

LatencyProber::LatencyProber(int workers, std::chrono::milliseconds deadline)
    : worker_count_(std::max(1, workers)), deadline_(deadline) {}

LatencyProber::~LatencyProber() { Cancel(); }

void LatencyProber::Start(std::vector<ProbeTarget> targets, Report report) {
  Cancel();
  {
    const std::lock_guard lock(mutex_);
    targets_ = std::move(targets);
    next_ = 0;
    report_ = std::move(report);
  }
  // Two targets with four workers start two threads; an empty list starts none and brings no
  // report.
  const std::size_t count = std::min<std::size_t>(targets_.size(), worker_count_);
  for (std::size_t i = 0; i < count; ++i) workers_.emplace_back([this] { Work(); });
}

void LatencyProber::Cancel() {
  // The flag stays raised until the join is over; cleared earlier, a worker could miss it and go
  // on measuring.
  wake_.Raise();
  JoinWorkers();
  wake_.Clear();  // ready for the next run
}

void LatencyProber::Wait() { JoinWorkers(); }

void LatencyProber::JoinWorkers() {
  for (std::thread& worker : workers_) worker.join();
  workers_.clear();
}

void LatencyProber::Work() {
  for (;;) {
    std::size_t index = 0;
    ProbeTarget target;
    {
      const std::lock_guard lock(mutex_);
      if (next_ >= targets_.size()) return;
      index = next_++;
      target = targets_[index];
    }
    const ProbeResult result =
        wake_.raised() ? ProbeResult{} : ProbeTcpConnect(target, deadline_, wake_.fd());
    // Reports may run at the same time on several workers and out of index order.
    report_(index, result);
  }
}

}  // namespace halyard
