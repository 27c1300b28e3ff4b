#pragma once

#include <QDBusArgument>
#include <QDBusVariant>
#include <QList>
#include <QMenu>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace halyard {

// One item of a menu layout: its id, its properties and its children (each a variant holding
// a DBusMenuLayout).
struct DBusMenuLayout {
  int id = 0;
  QVariantMap properties;
  QVariantList children;
};

struct DBusMenuItemProperties {
  int id = 0;
  QVariantMap properties;
};
using DBusMenuItemPropertiesList = QList<DBusMenuItemProperties>;

struct DBusMenuEvent {
  int id = 0;
  QString event_id;
  QDBusVariant data;
  uint timestamp = 0;
};
using DBusMenuEventList = QList<DBusMenuEvent>;

// A menu on the session bus in the com.canonical.dbusmenu form, which status-notifier hosts
// read to draw an item's menu themselves. The root is id 0; the menu's actions are ids 1, 2,
// ... in their order (separators included). A host's "clicked" event triggers the action.
class DBusMenuExporter : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
  Q_PROPERTY(uint Version READ version)
  Q_PROPERTY(QString TextDirection READ text_direction)
  Q_PROPERTY(QString Status READ status)
  Q_PROPERTY(QStringList IconThemePath READ icon_theme_path)

 public:
  explicit DBusMenuExporter(QMenu& menu);

  uint version() const { return 3; }
  QString text_direction() const { return QStringLiteral("ltr"); }
  QString status() const { return QStringLiteral("normal"); }
  QStringList icon_theme_path() const { return {}; }

 public slots:
  uint GetLayout(int parent_id, int recursion_depth, const QStringList& property_names,
                 halyard::DBusMenuLayout& layout);
  halyard::DBusMenuItemPropertiesList GetGroupProperties(const QList<int>& ids,
                                                         const QStringList& property_names);
  QDBusVariant GetProperty(int id, const QString& name);
  void Event(int id, const QString& event_id, const QDBusVariant& data, uint timestamp);
  QList<int> EventGroup(const halyard::DBusMenuEventList& events);
  bool AboutToShow(int id);
  QList<int> AboutToShowGroup(const QList<int>& ids, QList<int>& id_errors);

 signals:
  // Any change of the menu (an action enabled, disabled or ticked): hosts read the layout
  // again.
  void LayoutUpdated(uint revision, int parent);
  void ItemActivationRequested(int id, uint timestamp);

 private:
  QVariantMap PropertiesOf(int id) const;
  QAction* ActionOf(int id) const;
  bool Trigger(int id);

  QMenu& menu_;
  uint revision_ = 1;
};

void RegisterDBusMenuTypes();

}  // namespace halyard

QDBusArgument& operator<<(QDBusArgument& argument, const halyard::DBusMenuLayout& layout);
const QDBusArgument& operator>>(const QDBusArgument& argument, halyard::DBusMenuLayout& layout);
QDBusArgument& operator<<(QDBusArgument& argument, const halyard::DBusMenuItemProperties& item);
const QDBusArgument& operator>>(const QDBusArgument& argument,
                                halyard::DBusMenuItemProperties& item);
QDBusArgument& operator<<(QDBusArgument& argument, const halyard::DBusMenuEvent& event);
const QDBusArgument& operator>>(const QDBusArgument& argument, halyard::DBusMenuEvent& event);

Q_DECLARE_METATYPE(halyard::DBusMenuLayout)
Q_DECLARE_METATYPE(halyard::DBusMenuItemProperties)
Q_DECLARE_METATYPE(halyard::DBusMenuEvent)
