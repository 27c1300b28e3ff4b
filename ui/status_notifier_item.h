#pragma once

#include <QByteArray>
#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QIcon>
#include <QList>
#include <QMenu>
#include <QObject>
#include <QString>
#include <functional>

#include "ui/dbus_menu_exporter.h"

namespace halyard {

// One picture of an item: width, height and ARGB32 pixels in network byte order.
struct NotifierPixmap {
  int width = 0;
  int height = 0;
  QByteArray pixels;
};
using NotifierPixmaps = QList<NotifierPixmap>;

struct NotifierToolTip {
  QString icon_name;
  NotifierPixmaps icon;
  QString title;
  QString text;
};

// The client's icon as a D-Bus status-notifier item of its own, used whenever a
// status-notifier watcher is there: Qt's own item puts the whole tip into the tooltip's title
// and has no menu when registered late, and Qt chooses its kind of tray once per process (an
// X11 icon never reaches a D-Bus tray). The tooltip is the tip's first line as title and the
// rest as text; `menu` is exported as the item's Menu (com.canonical.dbusmenu) for hosts that
// draw it themselves, and opened at the tray's point on a context menu request. An
// activation (the D-Bus trays' only click) runs `on_activate`.
class StatusNotifierItem : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
  Q_PROPERTY(QString Category READ category)
  Q_PROPERTY(QString Id READ id)
  Q_PROPERTY(QString Title READ title)
  Q_PROPERTY(QString Status READ status)
  Q_PROPERTY(int WindowId READ window_id)
  Q_PROPERTY(QString IconName READ icon_name)
  Q_PROPERTY(halyard::NotifierPixmaps IconPixmap READ icon_pixmap)
  Q_PROPERTY(halyard::NotifierToolTip ToolTip READ tool_tip)
  Q_PROPERTY(bool ItemIsMenu READ item_is_menu)
  Q_PROPERTY(QDBusObjectPath Menu READ menu_path)

 public:
  StatusNotifierItem(QMenu& menu, std::function<void()> on_activate);
  ~StatusNotifierItem() override;

  // Puts the item on the session bus and registers it with the watcher; false when the bus
  // refused.
  bool Register();
  void SetIcon(const QIcon& icon);
  void SetToolTip(const QString& text);

  QString category() const { return QStringLiteral("ApplicationStatus"); }
  QString id() const { return QStringLiteral("halyard"); }
  QString title() const { return QStringLiteral("Halyard"); }
  QString status() const { return QStringLiteral("Active"); }
  int window_id() const { return 0; }
  QString icon_name() const { return QString(); }
  NotifierPixmaps icon_pixmap() const { return pixmaps_; }
  NotifierToolTip tool_tip() const;
  bool item_is_menu() const { return false; }
  QDBusObjectPath menu_path() const;

 public slots:
  void Activate(int x, int y);
  void SecondaryActivate(int x, int y);
  void ContextMenu(int x, int y);
  void Scroll(int delta, const QString& orientation);

 signals:
  void NewIcon();
  void NewToolTip();
  void NewStatus(const QString& status);

 private:
  QMenu& menu_;
  std::function<void()> on_activate_;
  QString service_;
  NotifierPixmaps pixmaps_;
  QString tip_;
  DBusMenuExporter menu_exporter_;
  bool registered_ = false;
};

// Whether a status-notifier watcher is on the session bus.
bool StatusNotifierWatcherPresent();
// Whether a watcher is there and says that a host (the tray that shows the items) is registered.
bool StatusNotifierHostPresent();

}  // namespace halyard

QDBusArgument& operator<<(QDBusArgument& argument, const halyard::NotifierPixmap& pixmap);
const QDBusArgument& operator>>(const QDBusArgument& argument, halyard::NotifierPixmap& pixmap);
QDBusArgument& operator<<(QDBusArgument& argument, const halyard::NotifierToolTip& tip);
const QDBusArgument& operator>>(const QDBusArgument& argument, halyard::NotifierToolTip& tip);

Q_DECLARE_METATYPE(halyard::NotifierPixmap)
Q_DECLARE_METATYPE(halyard::NotifierToolTip)
