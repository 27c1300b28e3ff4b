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

void QtEventTarget::SetTimer(int id, std::chrono::milliseconds period, std::function<void()> tick) {
  {
    std::lock_guard hold(mutex_);
    wanted_[id] = Wanted{++next_generation_, period,
                         std::make_shared<const std::function<void()>>(std::move(tick))};
  }
  OnOwnThread([this, id] { SyncTimer(id); });
}

void QtEventTarget::KillTimer(int id) {
  {
    std::lock_guard hold(mutex_);
    wanted_.erase(id);
  }
  OnOwnThread([this, id] { SyncTimer(id); });
}

bool QtEventTarget::HasTimer(int id) const {
  std::lock_guard hold(mutex_);
  return wanted_.count(id) != 0;
}

void QtEventTarget::OnOwnThread(std::function<void()> task) {
  if (QThread::currentThread() == thread()) {
    task();
    return;
  }
  QMetaObject::invokeMethod(this, std::move(task), Qt::QueuedConnection);
}

void QtEventTarget::SyncTimer(int id) {
  std::optional<Wanted> wanted;
  {
    std::lock_guard hold(mutex_);
    if (auto found = wanted_.find(id); found != wanted_.end()) wanted = found->second;
  }
  auto running = running_.find(id);
  if (running != running_.end()) {
    if (wanted && running->second.generation == wanted->generation) return;
    Retire(std::move(running->second.timer));
    running_.erase(running);
  }
  if (!wanted) return;
  auto timer = std::make_unique<QTimer>();
  const std::uint64_t generation = wanted->generation;
  QObject::connect(timer.get(), &QTimer::timeout, this,
                   [this, id, generation] { Tick(id, generation); });
  timer->start(wanted->period);
  running_[id] = Running{generation, std::move(timer)};
}

void QtEventTarget::Tick(int id, std::uint64_t generation) {
  std::shared_ptr<const std::function<void()>> tick;
  {
    std::lock_guard hold(mutex_);
    auto found = wanted_.find(id);
    if (found == wanted_.end() || found->second.generation != generation) return;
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
