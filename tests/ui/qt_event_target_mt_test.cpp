// The window's event target: events posted from worker threads arrive on the window's thread
// in each poster's order; timers started and stopped from any thread tick on the window's
// thread, and a stopped or replaced timer starts no tick of its old callback.
#include <QTest>
#include <QThread>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/service_event.h"
#include "ui/qt_event_target.h"

namespace halyard::test {

using namespace std::chrono_literals;

// Each test builds its target on the test's own thread, so posted events and ticks can run only
// while a QTRY or qWait turns that thread's event loop.
class QtEventTargetTest : public QObject {
  Q_OBJECT

 private slots:
  void EventsFromWorkersArriveInPostingOrder();
  void TimersStartedAndStoppedFromWorkersTickOnTheOwnThread();
  void StopInsideItsOwnTickAndReplaceStopTheOldCallback();
};

void QtEventTargetTest::EventsFromWorkersArriveInPostingOrder() {
  constexpr int kPosters = 4;
  constexpr int kEventsEach = 300;
  // No lock guards these vectors: the handler is meant to run on one thread only, which off_thread
  // checks. The index is the poster's number.
  std::vector<std::vector<int>> received(kPosters);
  bool off_thread = false;
  QtEventTarget target([&](const ServiceEvent& happened) {
    off_thread = off_thread || QThread::currentThread() != target.thread();
    // "poster sequence"
    const std::string& text = std::get<event::RunLogLine>(happened).text;
    // For "2 17", stoi stops at the space and gives poster 2, and the part after the space gives
    // 17.
    const auto poster = static_cast<std::size_t>(std::stoi(text));
    received[poster].push_back(std::stoi(text.substr(text.find(' ') + 1)));
  });
  std::vector<std::thread> posters;
  for (int poster = 0; poster < kPosters; ++poster) {
    posters.emplace_back([&target, poster] {
      for (int n = 0; n < kEventsEach; ++n) {
        target.PostEvent(event::RunLogLine{std::to_string(poster) + " " + std::to_string(n)});
      }
    });
  }
  // Joined before the first check that can return early, since destroying a joinable std::thread
  // ends the program.
  for (std::thread& poster : posters) poster.join();
  QTRY_VERIFY_WITH_TIMEOUT(
      [&] {
        for (const auto& events : received) {
          if (events.size() != kEventsEach) return false;
        }
        return true;
      }(),
      10'000);
  QVERIFY(!off_thread);
  for (const auto& events : received) {
    // The value equals its index only if none of a poster's events was lost, doubled or overtaken.
    for (int n = 0; n < kEventsEach; ++n) QCOMPARE(events[static_cast<std::size_t>(n)], n);
  }
}

void QtEventTargetTest::TimersStartedAndStoppedFromWorkersTickOnTheOwnThread() {
  QtEventTarget target;
  std::atomic<int> ticks{0};
  std::atomic<bool> off_thread{false};
  Timer timer;
  std::thread([&] {
    timer = target.StartTimer(10ms, [&] {
      if (QThread::currentThread() != target.thread()) off_thread = true;
      ++ticks;
    });
  }).join();
  QTRY_VERIFY_WITH_TIMEOUT(ticks >= 3, 5'000);
  std::thread([&] { timer.Stop(); }).join();
  // Stop() has returned and no event loop has run since, so a later tick would change the count;
  // 100 ms leaves room for about ten.
  const int at_kill = ticks;
  QTest::qWait(100);
  QCOMPARE(ticks.load(), at_kill);
  QVERIFY(!off_thread);
  QCOMPARE(target.TimerCount(), std::size_t{0});
}

void QtEventTargetTest::StopInsideItsOwnTickAndReplaceStopTheOldCallback() {
  QtEventTarget target;
  int once = 0;
  Timer single;
  // Declared first and assigned here because the callback captures the very variable that it
  // stops.
  single = target.StartTimer(5ms, [&] {
    ++once;
    single.Stop();
  });
  int old_ticks = 0;
  int new_ticks = 0;
  Timer replaced = target.StartTimer(5ms, [&] { ++old_ticks; });
  replaced = target.StartTimer(5ms, [&] { ++new_ticks; });  // the old one stops
  QTRY_VERIFY_WITH_TIMEOUT(new_ticks >= 3, 5'000);
  QTest::qWait(50);
  QCOMPARE(once, 1);
  QCOMPARE(old_ticks, 0);
  // Only the replacement is left: the first timer stopped itself and the old one went with the
  // assignment.
  QCOMPARE(target.TimerCount(), std::size_t{1});
}

}  // namespace halyard::test

QTEST_MAIN(halyard::test::QtEventTargetTest)
#include "qt_event_target_mt_test.moc"
