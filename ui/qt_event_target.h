#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "platform/event_target.h"

namespace halyard {

// An EventTarget on Qt's event loop: events posted from any thread are handled on the thread
// this object lives on (the window's), in posting order per poster; timers are QTimers on that
// thread. Every worker that posts or sets timers here must be gone before it is destroyed.
class QtEventTarget final : public QObject, public EventTarget {
 public:
  using EventHandler = std::function<void(const ServiceEvent&)>;

  explicit QtEventTarget(EventHandler handler = nullptr);
  ~QtEventTarget() override;
  QtEventTarget(const QtEventTarget&) = delete;
  QtEventTarget& operator=(const QtEventTarget&) = delete;

  // Set before any event can arrive.
  void SetEventHandler(EventHandler handler) { handler_ = std::move(handler); }

  void PostEvent(ServiceEvent event) override;

  // How many timers are running.
  std::size_t TimerCount() const;

 protected:
  void StartTimerTicks(std::uint64_t key, std::chrono::milliseconds period,
                       std::function<void()> tick) override;
  void StopTimerTicks(std::uint64_t key) override;

 private:
  struct Wanted {
    std::chrono::milliseconds period{0};
    std::shared_ptr<const std::function<void()>> tick;
  };

  // Runs `task` on this object's thread: at once when called there, else queued.
  void OnOwnThread(std::function<void()> task);
  // Brings the QTimer of `key` in line with what was last asked for it (own thread).
  void SyncTimer(std::uint64_t key);
  void Tick(std::uint64_t key);
  static void Retire(std::unique_ptr<QTimer> timer);

  EventHandler handler_;
  mutable std::mutex mutex_;  // guards wanted_
  std::map<std::uint64_t, Wanted> wanted_;
  std::map<std::uint64_t, std::unique_ptr<QTimer>> running_;  // own thread only
};

}  // namespace halyard
