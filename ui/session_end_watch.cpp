#include "ui/session_end_watch.h"

#include <QGuiApplication>
#include <QSessionManager>
#include <utility>

namespace halyard {

SessionEndWatch::SessionEndWatch(std::function<void()> request_exit,
                                 std::function<void()> finish_exit)
    : request_exit_(std::move(request_exit)),
      finish_exit_(std::move(finish_exit)),
      signals_(
          [this] {
            // On the signal thread: the exit itself runs on the window's.
            QMetaObject::invokeMethod(
                this, [this] { request_exit_(); }, Qt::QueuedConnection);
          },
          StopSignals::Taking::kCaught) {
  // The logout starts while the session manager waits for the answer; the window stays.
  connect(qGuiApp, &QGuiApplication::commitDataRequest, this,
          [this](QSessionManager&) { request_exit_(); });
  connect(qGuiApp, &QGuiApplication::aboutToQuit, this, [this] { finish_exit_(); });
}

}  // namespace halyard
