// The window's event target: events posted from worker threads arrive on the window's thread
// in each poster's order; timers set and killed from any thread tick on the window's thread,
// and a killed or replaced timer starts no tick of its old callback.
#include <QTest>
#include <QThread>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "tunnel/service_events.h"
#include "ui/qt_event_target.h"

namespace halyard::test {

using namespace std::chrono_literals;

class QtEventTargetTest : public QObject {
  Q_OBJECT

 private slots:
  void EventsFromWorkersArriveInPostingOrder();
  void TimersSetAndKilledFromWorkersTickOnTheOwnThread();
  void KillInsideItsOwnTickAndReplaceStopTheOldCallback();
};

void QtEventTargetTest::EventsFromWorkersArriveInPostingOrder() {
  constexpr int kPosters = 4;
  constexpr int kEventsEach = 300;
  std::vector<std::vector<int>> received(kPosters);
  bool off_thread = false;
  QtEventTarget target([&](const ServiceEvent& event) {
    off_thread = off_thread || QThread::currentThread() != target.thread();
    received[static_cast<std::size_t>(event.code)].push_back(std::stoi(event.payload));
  });
  std::vector<std::thread> posters;
  for (int poster = 0; poster < kPosters; ++poster) {
    posters.emplace_back([&target, poster] {
      for (int n = 0; n < kEventsEach; ++n)
        target.PostEvent(ServiceEvent{poster, std::to_string(n)});
    });
  }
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
    for (int n = 0; n < kEventsEach; ++n) QCOMPARE(events[static_cast<std::size_t>(n)], n);
  }
}

void QtEventTargetTest::TimersSetAndKilledFromWorkersTickOnTheOwnThread() {
  QtEventTarget target;
  std::atomic<int> ticks{0};
  std::atomic<bool> off_thread{false};
  std::thread([&] {
    target.SetTimer(IDT_HEARTBEAT, 10ms, [&] {
      if (QThread::currentThread() != target.thread()) off_thread = true;
      ++ticks;
    });
  }).join();
  QTRY_VERIFY_WITH_TIMEOUT(ticks >= 3, 5'000);
  std::thread([&] { target.KillTimer(IDT_HEARTBEAT); }).join();
  const int at_kill = ticks;
  QTest::qWait(100);
  QCOMPARE(ticks.load(), at_kill);
  QVERIFY(!off_thread);
  QVERIFY(!target.HasTimer(IDT_HEARTBEAT));
}

void QtEventTargetTest::KillInsideItsOwnTickAndReplaceStopTheOldCallback() {
  QtEventTarget target;
  int once = 0;
  target.SetTimer(IDT_BLINK, 5ms, [&] {
    ++once;
    target.KillTimer(IDT_BLINK);
  });
  int old_ticks = 0;
  int new_ticks = 0;
  target.SetTimer(IDT_RECONNECT, 5ms, [&] { ++old_ticks; });
  target.SetTimer(IDT_RECONNECT, 5ms, [&] { ++new_ticks; });  // same id: replaces
  QTRY_VERIFY_WITH_TIMEOUT(new_ticks >= 3, 5'000);
  QTest::qWait(50);
  QCOMPARE(once, 1);
  QCOMPARE(old_ticks, 0);
}

}  // namespace halyard::test

QTEST_MAIN(halyard::test::QtEventTargetTest)
#include "qt_event_target_mt_test.moc"
