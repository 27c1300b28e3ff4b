#include "platform/stop_signals.h"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace halyard {
namespace {

using namespace std::chrono_literals;

bool WaitForCount(const std::atomic<int>& count, int wanted) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (count.load() < wanted && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  return count.load() >= wanted;
}

void (*CurrentHandler(int signal_number))(int) {
  struct sigaction current {};
  sigaction(signal_number, nullptr, &current);
  return current.sa_handler;
}

// Caught signals reach the callback, one call each, without a blocked mask; the default
// action is back once the watcher is gone, and a second watcher at the same time takes none.
TEST(StopSignals, CaughtSignalsReachTheCallbackUntilTheWatcherEnds) {
  std::atomic<int> calls{0};
  {
    StopSignals watcher([&] { ++calls; }, StopSignals::Taking::kCaught);
    std::atomic<int> second_calls{0};
    StopSignals second([&] { ++second_calls; }, StopSignals::Taking::kCaught);
    ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
    ASSERT_TRUE(WaitForCount(calls, 1));
    ASSERT_EQ(::kill(::getpid(), SIGINT), 0);
    ASSERT_TRUE(WaitForCount(calls, 2));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(calls.load(), 2);
    EXPECT_EQ(second_calls.load(), 0);
  }
  EXPECT_EQ(CurrentHandler(SIGTERM), SIG_DFL);
  EXPECT_EQ(CurrentHandler(SIGINT), SIG_DFL);

  // The pipe is shared: a new watcher starts clean and works as the first did.
  std::atomic<int> later{0};
  StopSignals again([&] { ++later; }, StopSignals::Taking::kCaught);
  ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
  EXPECT_TRUE(WaitForCount(later, 1));
}

}  // namespace
}  // namespace halyard
