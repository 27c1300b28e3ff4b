#pragma once

#include <QDBusServiceWatcher>
#include <QObject>
#include <QTimer>
#include <functional>

namespace halyard {

// Notices a tray host that comes or goes while the client runs: a D-Bus status-notifier
// watcher that registers on or leaves the session bus (or says that its host came or went),
// and the X11 system tray (the desktop's notification area), which is looked for once a
// second. A host usually starts after the client at login, and an icon made before it would
// never reach it; a host that ends (a panel that crashed) must not take the window with it.
class TrayHostWatch : public QObject {
  Q_OBJECT

 public:
  // `appeared` runs when a host came; `vanished` when one went (the owner checks whether the
  // icon is still reachable some other way).
  TrayHostWatch(std::function<void()> appeared, std::function<void()> vanished);

 private slots:
  void OnHostRegistered();
  void OnHostUnregistered();

 private:
  void Check();
  void Vanished();

  std::function<void()> appeared_;
  std::function<void()> vanished_;
  QDBusServiceWatcher status_notifier_watcher_;
  QTimer poll_;
  bool available_;
};

}  // namespace halyard
