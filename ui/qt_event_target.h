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
  // Periodic; replaces a timer of the same id. The first tick comes one period from now.
  void SetTimer(int id, std::chrono::milliseconds period, std::function<void()> tick) override;
  // Once it returns, no new tick of `id` starts.
  void KillTimer(int id) override;

  bool HasTimer(int id) const;

 private:
  struct Wanted {
    std::uint64_t generation = 0;
    std::chrono::milliseconds period{0};
    std::shared_ptr<const std::function<void()>> tick;
  };
  struct Running {
    std::uint64_t generation = 0;
    std::unique_ptr<QTimer> timer;
  };

  // Runs `task` on this object's thread: at once when called there, else queued.
  void OnOwnThread(std::function<void()> task);
  // Brings the QTimer of `id` in line with what was last asked for it (own thread).
  void SyncTimer(int id);
  void Tick(int id, std::uint64_t generation);
  static void Retire(std::unique_ptr<QTimer> timer);

  EventHandler handler_;
  mutable std::mutex mutex_;  // guards wanted_ and next_generation_
  std::map<int, Wanted> wanted_;
  std::uint64_t next_generation_ = 0;
  std::map<int, Running> running_;  // own thread only
};

}  // namespace halyard
