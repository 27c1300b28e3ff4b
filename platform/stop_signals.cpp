#include "platform/stop_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <utility>

#include "platform/ignore_result.h"

namespace halyard {

namespace {

// How long one wait for a signal lasts before the watcher looks at its end flag again.
constexpr long kWatchSliceNanoseconds = 100'000'000;
constexpr int kWatchSliceMilliseconds = 100;

// The pipe of the kCaught handler, made once and kept for the life of the process: a handler
// still running on another thread never writes to a descriptor that was closed meanwhile.
struct CaughtPipe {
  int read = -1;
  int write = -1;
  CaughtPipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
    read = ends[0];
    write = ends[1];
  }
};

std::atomic<int> caught_pipe_write{-1};
std::atomic<bool> caught_in_use{false};

const CaughtPipe& TheCaughtPipe() {
  static const CaughtPipe pipe;
  return pipe;
}

sigset_t StopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

extern "C" void OnStopSignal(int) {
  const int saved_errno = errno;
  const int fd = caught_pipe_write.load();
  const char byte = 1;
  if (fd >= 0) IgnoreResult(::write(fd, &byte, 1));  // async-signal-safe
  errno = saved_errno;
}

void SetStopHandlers(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

}  // namespace

void StopSignals::Block() {
  const sigset_t set = StopSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

StopSignals::StopSignals(std::function<void()> on_signal, Taking taking)
    : on_signal_(std::move(on_signal)) {
  if (taking == Taking::kBlocked) {
    thread_ = std::thread([this] { WatchBlocked(); });
    return;
  }
  const CaughtPipe& pipe = TheCaughtPipe();
  if (pipe.read < 0) return;                 // the signals keep their default action
  if (caught_in_use.exchange(true)) return;  // another object takes them
  char stale[16];
  while (::read(pipe.read, stale, sizeof(stale)) > 0) {
  }
  pipe_read_ = pipe.read;
  caught_pipe_write = pipe.write;
  SetStopHandlers(&OnStopSignal);
  thread_ = std::thread([this] { WatchCaught(); });
}

StopSignals::~StopSignals() {
  done_ = true;
  if (thread_.joinable()) thread_.join();
  if (pipe_read_ >= 0) {
    SetStopHandlers(SIG_DFL);
    caught_in_use = false;
  }
}

void StopSignals::WatchBlocked() {
  const sigset_t set = StopSet();
  const timespec slice{0, kWatchSliceNanoseconds};
  while (!done_) {
    if (::sigtimedwait(&set, nullptr, &slice) > 0) on_signal_();
  }
}

void StopSignals::WatchCaught() {
  while (!done_) {
    pollfd entry{pipe_read_, POLLIN, 0};
    if (::poll(&entry, 1, kWatchSliceMilliseconds) <= 0) continue;
    char bytes[16];
    const long got = ::read(pipe_read_, bytes, sizeof(bytes));
    for (long i = 0; i < got; ++i) on_signal_();
  }
}

}  // namespace halyard
