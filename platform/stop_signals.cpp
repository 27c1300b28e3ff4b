#include "platform/stop_signals.h"

#include <signal.h>

#include <cerrno>
#include <ctime>
#include <utility>

namespace halyard {

namespace {

// How long one wait for a signal lasts before the watcher looks at its end flag again.
constexpr long kWatchSliceNanoseconds = 100'000'000;

sigset_t StopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

void StopSignals::Block() {
  const sigset_t set = StopSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

StopSignals::StopSignals(std::function<void()> on_signal)
    : on_signal_(std::move(on_signal)), thread_([this] { Watch(); }) {}

StopSignals::~StopSignals() {
  done_ = true;
  thread_.join();
}

void StopSignals::Watch() {
  const sigset_t set = StopSet();
  const timespec slice{0, kWatchSliceNanoseconds};
  while (!done_) {
    if (::sigtimedwait(&set, nullptr, &slice) > 0) on_signal_();
  }
}

}  // namespace halyard
