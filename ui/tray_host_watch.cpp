#include "ui/tray_host_watch.h"

#include <QDBusConnection>
#include <QGuiApplication>
#include <QSystemTrayIcon>
#include <utility>

namespace halyard {

namespace {

constexpr int kPollMilliseconds = 1000;
const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");

}  // namespace

TrayHostWatch::TrayHostWatch(std::function<void()> appeared, std::function<void()> vanished)
    : appeared_(std::move(appeared)),
      vanished_(std::move(vanished)),
      available_(QSystemTrayIcon::isSystemTrayAvailable()) {
  // Only the X11 platform chooses its kind of tray once; elsewhere Qt's D-Bus icon registers
  // with a watcher that comes later by itself.
  if (QGuiApplication::platformName() == QLatin1String("xcb")) {
    status_notifier_watcher_.setConnection(QDBusConnection::sessionBus());
    status_notifier_watcher_.setWatchMode(QDBusServiceWatcher::WatchForRegistration |
                                          QDBusServiceWatcher::WatchForUnregistration);
    status_notifier_watcher_.addWatchedService(kWatcherService);
    // Even with an X11 tray present: the status notifier is then the desktop's own tray.
    connect(&status_notifier_watcher_, &QDBusServiceWatcher::serviceRegistered, this, [this] {
      if (appeared_) appeared_();
    });
    connect(&status_notifier_watcher_, &QDBusServiceWatcher::serviceUnregistered, this,
            [this] { Vanished(); });
  }
  // A watcher that outlives its host says so with these (the panel and the watcher are often
  // two programs).
  QDBusConnection bus = QDBusConnection::sessionBus();
  bus.connect(kWatcherService, kWatcherPath, kWatcherService,
              QStringLiteral("StatusNotifierHostRegistered"), this, SLOT(OnHostRegistered()));
  bus.connect(kWatcherService, kWatcherPath, kWatcherService,
              QStringLiteral("StatusNotifierHostUnregistered"), this, SLOT(OnHostUnregistered()));
  connect(&poll_, &QTimer::timeout, this, [this] { Check(); });
  poll_.start(kPollMilliseconds);
}

void TrayHostWatch::OnHostRegistered() {
  if (appeared_) appeared_();
}

void TrayHostWatch::OnHostUnregistered() { Vanished(); }

void TrayHostWatch::Vanished() {
  if (vanished_) vanished_();
}

void TrayHostWatch::Check() {
  const bool available = QSystemTrayIcon::isSystemTrayAvailable();
  if (available == available_) return;
  available_ = available;
  if (available) {
    if (appeared_) appeared_();
  } else {
    Vanished();
  }
}

}  // namespace halyard
