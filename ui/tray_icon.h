#pragma once

#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QPoint>
#include <QSystemTrayIcon>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ui/status_notifier_item.h"

namespace halyard {

// What the tray icon's commands and clicks do.
struct TrayCommands {
  std::function<void()> start;
  std::function<void()> stop;
  std::function<void()> exit;
  std::function<void()> show_window;
  std::function<void(std::uint8_t)> system_proxy;  // kSystemProxyOff, ...Manual or ...Auto
  std::function<void(std::uint8_t)> route_mode;    // kRouteGlobal or kRouteRules
};

// The client's icon in the notification area: its picture and tip follow the service state,
// a click (single or double) brings the window back, and its menu offers the window
// (showAction), start and stop (enabled as the window's buttons are), the routing mode
// (routeGlobalAction, routeRulesAction), the system proxy's three states (systemProxyOffAction,
// systemProxyManualAction, systemProxyAutoAction), each set one checked, and exit: the actions
// startAction, stopAction and exitAction. The menu stays flat: the D-Bus menu shows no submenus.
class TrayIcon {
 public:
  explicit TrayIcon(TrayCommands commands);
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  // Whether the desktop has a notification area to show the icon in.
  static bool Available();
  // Whether the icon is in a notification area now: Qt's own X11 icon, or our own D-Bus item.
  bool Reachable() const {
    return shown_ && (notifier_ != nullptr || (qt_icon_shown_ && Available()));
  }

  void Add(int image_id, const std::string& tip);
  void SetState(int image_id, const std::string& tip);
  void Remove();
  void SetMenuState(bool start_enabled, bool stop_enabled);
  void SetSystemProxyMode(std::uint8_t mode);
  void SetRouteMode(std::uint8_t mode);
  // Makes the icon anew, for a tray host that appeared since: a status-notifier host gets our
  // own D-Bus item, the X11 system tray Qt's icon.
  void Recreate();
  // A tray host went: our own D-Bus item is dropped when no host is left to show it (a new one
  // brings it back through Recreate).
  void ForgetUnreachableNotifier();
  // The speeds line the tip shows below its own lines while the service runs; empty for none.
  void SetSpeedLine(const std::string& line);
  // The account's end (time left or expiry date), shown above the speeds while it runs.
  void SetEndLine(const std::string& line);

  // The icon's point on the screen, when the desktop tells it.
  std::optional<QPoint> IconPoint() const;

  int image_id() const { return image_id_; }
  const std::string& tip() const { return tip_; }
  bool shown() const { return shown_; }
  QMenu& menu() { return menu_; }
  QSystemTrayIcon& icon() { return *icon_; }

 private:
  std::unique_ptr<QSystemTrayIcon> MakeIcon();
  // Our own item when a status-notifier host is there, Qt's icon otherwise.
  void ShowInTray();
  void OnActivated(QSystemTrayIcon::ActivationReason reason);
  void ShowTip();
  QString ShownTip() const;

  TrayCommands commands_;
  QMenu menu_;
  QAction* start_ = nullptr;  // owned by the menu
  QAction* stop_ = nullptr;
  QAction* exit_ = nullptr;
  QActionGroup route_modes_{nullptr};
  QActionGroup system_proxy_modes_{nullptr};
  std::unique_ptr<QSystemTrayIcon> icon_;
  // Our own D-Bus item, while a status-notifier watcher is there.
  std::unique_ptr<StatusNotifierItem> notifier_;
  bool qt_icon_shown_ = false;
  int image_id_ = 0;
  std::string tip_;
  std::string speed_line_;
  std::string end_line_;
  bool shown_ = false;
};

}  // namespace halyard
