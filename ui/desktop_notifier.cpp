/*
 * Sends a notification to the session bus service and falls back to the given function when that
 * cannot work. The fallback has two entries: at once, when the bus or the service is absent, or
 * later, when the reply to the asynchronous call is an error.
 */
#include "ui/desktop_notifier.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QStringList>
#include <QVariantMap>

namespace halyard {

namespace {

constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";
constexpr int kServerDefaultTimeout = -1;

}  // namespace

void DesktopNotifier::Show(const QString& title, const QString& body) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || bus.interface() == nullptr ||
      !bus.interface()->isServiceRegistered(QString::fromLatin1(kService)).value()) {
    fallback_(title, body);
    return;
  }
  QDBusMessage call =
      QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                     QString::fromLatin1(kService), "Notify");
  // The C++ types decide the D-Bus signature, so the zero must be unsigned; as the id to replace,
  // it asks for a new notification.
  call << QStringLiteral("Halyard") << 0u << QStringLiteral("halyard") << title << body
       << QStringList() << QVariantMap() << kServerDefaultTimeout;
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);  // deletes itself
  // Title and body are captured by value because the reply arrives after Show has returned.
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, title, body] {
    if (watcher->isError()) fallback_(title, body);
    watcher->deleteLater();
  });
}

}  // namespace halyard
