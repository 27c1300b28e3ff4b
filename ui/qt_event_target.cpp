#include "ui/qt_event_target.h"

#include <QMetaObject>
#include <QThread>
#include <optional>
#include <utility>

namespace halyard {

QtEventTarget::QtEventTarget(EventHandler handler) : handler_(std::move(handler)) {}

QtEventTarget::~QtEventTarget() = default;

void QtEventTarget::PostEvent(ServiceEvent event) {
  // Queued even on the own thread: a poster never re-enters its own handler.
  QMetaObject::invokeMethod(
      this,
      [this, event = std::move(event)] {
        if (handler_) handler_(event);
      },
      Qt::QueuedConnection);
}

void QtEventTarget::StartTimerTicks(std::uint64_t key, std::chrono::milliseconds period,
                                    std::function<void()> tick) {
  {
    std::lock_guard hold(mutex_);
    wanted_[key] = Wanted{period, std::make_shared<const std::function<void()>>(std::move(tick))};
  }
  OnOwnThread([this, key] { SyncTimer(key); });
}

void QtEventTarget::StopTimerTicks(std::uint64_t key) {
  {
    std::lock_guard hold(mutex_);
    wanted_.erase(key);
  }
  OnOwnThread([this, key] { SyncTimer(key); });
}

std::size_t QtEventTarget::TimerCount() const {
  std::lock_guard hold(mutex_);
  return wanted_.size();
}

void QtEventTarget::OnOwnThread(std::function<void()> task) {
  if (QThread::currentThread() == thread()) {
    task();
    return;
  }
  QMetaObject::invokeMethod(this, std::move(task), Qt::QueuedConnection);
}

void QtEventTarget::SyncTimer(std::uint64_t key) {
  std::optional<Wanted> wanted;
  {
    std::lock_guard hold(mutex_);
    if (auto found = wanted_.find(key); found != wanted_.end()) wanted = found->second;
  }
  auto running = running_.find(key);
  // A key is started once and stopped once: a running QTimer only ever has to go.
  if (running != running_.end()) {
    if (wanted) return;
    Retire(std::move(running->second));
    running_.erase(running);
    return;
  }
  if (!wanted) return;
  auto timer = std::make_unique<QTimer>();
  QObject::connect(timer.get(), &QTimer::timeout, this, [this, key] { Tick(key); });
  timer->start(wanted->period);
  running_[key] = std::move(timer);
}

void QtEventTarget::Tick(std::uint64_t key) {
  std::shared_ptr<const std::function<void()>> tick;
  {
    std::lock_guard hold(mutex_);
    auto found = wanted_.find(key);
    if (found == wanted_.end()) return;
    tick = found->second.tick;
  }
  (*tick)();
}

void QtEventTarget::Retire(std::unique_ptr<QTimer> timer) {
  // The timer may be the one whose tick is running right now: it goes once the tick is over.
  timer->stop();
  timer.release()->deleteLater();
}

}  // namespace halyard
