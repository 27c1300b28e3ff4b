/*
 * Listens for the login manager's sleep signal and calls `resumed` after waking.
 */
#include "ui/sleep_watch.h"

#include <QDBusConnection>
#include <utility>

namespace halyard {

SleepWatch::SleepWatch(std::function<void()> resumed) : resumed_(std::move(resumed)) {
  QDBusConnection bus = QDBusConnection::systemBus();
  if (!bus.isConnected()) return;
  watching_ = bus.connect(QStringLiteral("org.freedesktop.login1"),
                          QStringLiteral("/org/freedesktop/login1"),
                          QStringLiteral("org.freedesktop.login1.Manager"),
                          QStringLiteral("PrepareForSleep"), this, SLOT(OnPrepareForSleep(bool)));
}

// The signal carries true before suspend and false after it. `resumed_` must hold a function,
// since calling an empty one throws.
void SleepWatch::OnPrepareForSleep(bool going_to_sleep) {
  if (!going_to_sleep) resumed_();
}

}  // namespace halyard
