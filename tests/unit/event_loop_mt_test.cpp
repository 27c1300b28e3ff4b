/*
 * Drives EventLoop and Timer from one thread and from several at once. The test's own thread
 * serves the loop through Run or RunUntil, while jthread helpers post events, stop timers or quit.
 * Counters that callbacks share with that thread are plain ints; values that a helper also touches
 * are atomic. A RunUntil whose condition is constantly false is a wait during which the loop is
 * still served, so a tick that should not come would be counted.
 */
#include "platform/event_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace halyard {
namespace {

using std::chrono::milliseconds;

TEST(EventLoop, EventsFromSeveralThreadsArriveInOrderPerThread) {
  constexpr int kThreads = 4;
  constexpr int kEventsPerThread = 500;
  EventLoop loop;
  std::vector<int> next_expected(kThreads, 0);
  int received = 0;
  bool in_order = true;
  // For the text "2 17", stoi stops at the space and gives sender 2, and the part after the space
  // gives 17. That must equal next_expected[2], which then becomes 18. Order is checked per sender
  // only, since the threads may interleave freely.
  loop.SetEventHandler([&](const ServiceEvent& happened) {
    // "sender sequence"
    const std::string& text = std::get<event::RunLogLine>(happened).text;
    const int sender = std::stoi(text);
    const int sequence = std::stoi(text.substr(text.find(' ') + 1));
    if (sequence != next_expected[sender]) in_order = false;
    next_expected[sender] = sequence + 1;
    ++received;
  });

  std::vector<std::jthread> senders;
  for (int sender = 0; sender < kThreads; ++sender) {
    senders.emplace_back([&loop, sender] {
      for (int i = 0; i < kEventsPerThread; ++i) {
        loop.PostEvent(event::RunLogLine{std::to_string(sender) + " " + std::to_string(i)});
      }
    });
  }
  EXPECT_TRUE(
      loop.RunUntil([&] { return received == kThreads * kEventsPerThread; }, milliseconds(10000)));
  // Destroying the jthreads joins them, so no sender is still posting when the results are
  // checked, even if RunUntil gave up at its limit.
  senders.clear();
  EXPECT_TRUE(in_order);
  EXPECT_EQ(received, kThreads * kEventsPerThread);
}

TEST(EventLoop, TimerTicksUntilStoppedFromItsOwnTick) {
  EventLoop loop;
  int ticks = 0;
  // Declared before StartTimer is called because the callback reaches the timer through this
  // variable.
  Timer timer;
  timer = loop.StartTimer(milliseconds(5), [&] {
    if (++ticks == 3) timer.Stop();
  });
  ASSERT_TRUE(loop.RunUntil([&] { return ticks >= 3; }, milliseconds(5000)));
  // Fifty milliseconds hold about ten more periods of 5 ms, so a timer that went on would push
  // ticks past 3.
  loop.RunUntil([] { return false; }, milliseconds(50));
  EXPECT_EQ(ticks, 3);
  EXPECT_FALSE(timer.running());
}

TEST(EventLoop, TimerStopsWhenDestroyed) {
  EventLoop loop;
  int ticks = 0;
  // The optional lets the callback destroy the Timer object itself: the second tick resets it
  // while that same callback is still running.
  std::optional<Timer> timer = loop.StartTimer(milliseconds(1), [&] {
    if (++ticks == 2) timer.reset();
  });
  ASSERT_TRUE(loop.RunUntil([&] { return ticks >= 2; }, milliseconds(5000)));
  loop.RunUntil([] { return false; }, milliseconds(30));
  EXPECT_EQ(ticks, 2);
}

TEST(EventLoop, TickMayReplaceItsOwnTimerAndStartAnother) {
  EventLoop loop;
  std::vector<int> order;
  Timer first;
  Timer second;
  first = loop.StartTimer(milliseconds(5), [&] {
    order.push_back(1);
    // Replacing the running callback must not destroy it while it runs.
    first = loop.StartTimer(milliseconds(5), [&] {
      order.push_back(2);
      first.Stop();
      // The third timer is started from a callback that has just stopped its own timer. Each of
      // the three ticks once, which gives the order 1, 2, 7.
      second = loop.StartTimer(milliseconds(1), [&] {
        order.push_back(7);
        second.Stop();
      });
    });
  });
  EXPECT_TRUE(loop.RunUntil([&] { return order.size() == 3; }, milliseconds(2000)));
  loop.RunUntil([] { return false; }, milliseconds(30));
  EXPECT_EQ(order, (std::vector<int>{1, 2, 7}));
}

TEST(EventLoop, StopFromAnotherThreadStopsTheTicks) {
  EventLoop loop;
  std::atomic<int> ticks{0};
  Timer timer = loop.StartTimer(milliseconds(1), [&] { ++ticks; });
  std::jthread killer([&] {
    // The deadline lets the helper reach Quit even if no tick ever comes, so the test fails on the
    // count below instead of hanging in Run.
    const auto give_up = std::chrono::steady_clock::now() + milliseconds(5000);
    while (ticks < 5 && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(milliseconds(1));
    }
    // Stop comes before Quit, so the timer has already been stopped once Run returns 42.
    timer.Stop();
    loop.Quit(42);
  });
  EXPECT_EQ(loop.Run(), 42);
  killer.join();
  const int at_kill = ticks;
  EXPECT_GE(at_kill, 5);
  loop.RunUntil([] { return false; }, milliseconds(30));
  // At most the tick that was already under way when the timer was stopped.
  EXPECT_LE(ticks, at_kill + 1);
}

TEST(EventLoop, QuitFromAnotherThreadEndsRunWithItsCode) {
  EventLoop loop;
  std::atomic<bool> started{false};
  // Queued before Run, so the flag turns true only once the loop serves its queue. The quitter
  // waits for it, so that 7 ends a Run already under way.
  loop.Post([&] { started = true; });
  std::jthread quitter([&] {
    const auto give_up = std::chrono::steady_clock::now() + milliseconds(5000);
    while (!started && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(milliseconds(1));
    }
    loop.Quit(7);
  });
  EXPECT_EQ(loop.Run(), 7);
  EXPECT_TRUE(started);

  // A Quit that comes first ends the next Run at once.
  loop.Quit(3);
  EXPECT_EQ(loop.Run(), 3);
}

TEST(EventLoop, RunUntilStopsAtItsLimitAndWhenDone) {
  EventLoop loop;
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(loop.RunUntil([] { return false; }, milliseconds(50)));
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, milliseconds(50));
  EXPECT_LT(waited, milliseconds(2000));

  // done() is seen even when it changes on another thread with nothing posted.
  std::atomic<bool> flag{false};
  std::jthread setter([&] {
    std::this_thread::sleep_for(milliseconds(20));
    flag = true;
  });
  start = std::chrono::steady_clock::now();
  EXPECT_TRUE(loop.RunUntil([&] { return flag.load(); }, milliseconds(5000)));
  // Staying well under the 5000 ms limit shows that the changed flag ended the wait, not the
  // timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(2000));
}

TEST(EventLoop, BusyQueueDoesNotStarveTimers) {
  EventLoop loop;
  std::atomic<bool> ticked{false};
  // Each call posts the next one until the tick is seen, so the queue keeps being refilled and
  // only the timer can end the cycle.
  std::function<void()> requeue = [&] {
    if (!ticked) loop.Post(requeue);
  };
  loop.Post(requeue);
  const Timer timer = loop.StartTimer(milliseconds(5), [&] { ticked = true; });
  EXPECT_TRUE(loop.RunUntil([&] { return ticked.load(); }, milliseconds(3000)));
}

}  // namespace
}  // namespace halyard
