/*
 * Answers a D-Bus menu host from a live QMenu. Ids are positions in the menu's action list, turned
 * back into actions by ActionOf, and PropertiesOf describes an item for the layout, group and
 * single-property calls alike. Clicks come in through Event or EventGroup and end in Trigger,
 * which runs the action later from the event loop. A changed action raises revision_ and emits
 * LayoutUpdated, whereupon the host asks for the layout again. The stream operators at the end
 * define how the structures travel on the bus.
 */
#include "ui/dbus_menu_exporter.h"

#include <QAction>
#include <QDBusMetaType>
#include <QTimer>

namespace halyard {

namespace {

const QString kClicked = QStringLiteral("clicked");

}  // namespace

// The static's initialiser runs on the first call only, so every exporter can call this without
// registering the types twice.
void RegisterDBusMenuTypes() {
  static const bool registered = [] {
    qDBusRegisterMetaType<DBusMenuLayout>();
    qDBusRegisterMetaType<DBusMenuItemProperties>();
    qDBusRegisterMetaType<DBusMenuItemPropertiesList>();
    qDBusRegisterMetaType<DBusMenuEvent>();
    qDBusRegisterMetaType<DBusMenuEventList>();
    return true;
  }();
  static_cast<void>(registered);
}

// The menu must be filled before this runs, since only the actions present now are connected, and
// it must outlive the exporter, which keeps a reference.
DBusMenuExporter::DBusMenuExporter(QMenu& menu) : menu_(menu) {
  RegisterDBusMenuTypes();
  for (QAction* action : menu_.actions()) {
    // The number is raised before the signal goes out, so a GetLayout call made in reply returns
    // the announced revision: the first change announces 2. Parent 0 marks the whole menu as
    // changed.
    connect(action, &QAction::changed, this, [this] { emit LayoutUpdated(++revision_, 0); });
  }
}

// With three actions, ids 1 to 3 give indexes 0 to 2; the root's 0, negative ids and 4 give null.
// Inserting or removing an action shifts the ids of those after it.
QAction* DBusMenuExporter::ActionOf(int id) const {
  const QList<QAction*> actions = menu_.actions();
  if (id < 1 || id > actions.size()) return nullptr;
  return actions[id - 1];
}

// The root has no QAction and is handled first. An unknown id gives an empty map, which callers
// can pass on as it is.
QVariantMap DBusMenuExporter::PropertiesOf(int id) const {
  QVariantMap properties;
  if (id == 0) {
    properties.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
    return properties;
  }
  const QAction* action = ActionOf(id);
  if (action == nullptr) return properties;
  if (action->isSeparator()) {
    properties.insert(QStringLiteral("type"), QStringLiteral("separator"));
  } else {
    properties.insert(QStringLiteral("label"), action->text());
  }
  properties.insert(QStringLiteral("enabled"), action->isEnabled());
  properties.insert(QStringLiteral("visible"), action->isVisible());
  if (action->isCheckable()) {
    properties.insert(QStringLiteral("toggle-type"), QStringLiteral("checkmark"));
    properties.insert(QStringLiteral("toggle-state"), action->isChecked() ? 1 : 0);
  }
  return properties;
}

// The list of wanted property names is ignored and the full set is sent. As the menu has one
// level, a depth of 1, a larger one or -1 (no limit) gives the same answer; 0 leaves the children
// out.
uint DBusMenuExporter::GetLayout(int parent_id, int recursion_depth, const QStringList&,
                                 DBusMenuLayout& layout) {
  layout = DBusMenuLayout{parent_id, PropertiesOf(parent_id), {}};
  // The menu is flat: only the root has children.
  if (parent_id == 0 && recursion_depth != 0) {
    for (int id = 1; id <= menu_.actions().size(); ++id) {
      layout.children.append(QVariant::fromValue(
          QDBusVariant(QVariant::fromValue(DBusMenuLayout{id, PropertiesOf(id), {}}))));
    }
  }
  return revision_;
}

DBusMenuItemPropertiesList DBusMenuExporter::GetGroupProperties(const QList<int>& ids,
                                                                const QStringList&) {
  DBusMenuItemPropertiesList items;
  for (int id : ids) {
    // The root needs its own test because ActionOf gives null for it; unknown ids are left out of
    // the answer.
    if (id == 0 || ActionOf(id) != nullptr) items.append({id, PropertiesOf(id)});
  }
  return items;
}

QDBusVariant DBusMenuExporter::GetProperty(int id, const QString& name) {
  return QDBusVariant(PropertiesOf(id).value(name));
}

// The timer is tied to the action, so the call is dropped if the action is destroyed first. True
// means the click was accepted, not that the action has run.
bool DBusMenuExporter::Trigger(int id) {
  QAction* action = ActionOf(id);
  if (action == nullptr || action->isSeparator()) return false;
  // After the D-Bus call has its answer: the action may open a window or end the client.
  QTimer::singleShot(0, action, [action] {
    // Looked at when the timer fires, as the action may have been disabled since the click.
    if (action->isEnabled()) action->trigger();
  });
  return true;
}

void DBusMenuExporter::Event(int id, const QString& event_id, const QDBusVariant&, uint) {
  if (event_id == kClicked) Trigger(id);
}

// Returns the ids that match no action. Events other than a click on a known item are accepted
// without effect.
QList<int> DBusMenuExporter::EventGroup(const DBusMenuEventList& events) {
  QList<int> unknown;
  for (const DBusMenuEvent& event : events) {
    if (ActionOf(event.id) == nullptr) {
      unknown.append(event.id);
    } else if (event.event_id == kClicked) {
      Trigger(event.id);
    }
  }
  return unknown;
}

// False tells the host that it need not read the layout again before showing the menu; changes are
// announced by LayoutUpdated.
bool DBusMenuExporter::AboutToShow(int) { return false; }

QList<int> DBusMenuExporter::AboutToShowGroup(const QList<int>& ids, QList<int>& id_errors) {
  for (int id : ids) {
    if (id != 0 && ActionOf(id) == nullptr) id_errors.append(id);
  }
  return {};
}

}  // namespace halyard

// Wire form (ia{sv}av): id, properties, then the children as variants. The reader below must take
// the fields in the same order.
QDBusArgument& operator<<(QDBusArgument& argument, const halyard::DBusMenuLayout& layout) {
  argument.beginStructure();
  argument << layout.id << layout.properties;
  // The element type is named explicitly, so that an empty array still has its signature.
  argument.beginArray(qMetaTypeId<QDBusVariant>());
  for (const QVariant& child : layout.children) argument << child.value<QDBusVariant>();
  argument.endArray();
  argument.endStructure();
  return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, halyard::DBusMenuLayout& layout) {
  argument.beginStructure();
  argument >> layout.id >> layout.properties;
  // The target may hold children from earlier use; the loop only appends.
  layout.children.clear();
  argument.beginArray();
  while (!argument.atEnd()) {
    QDBusVariant child;
    argument >> child;
    layout.children.append(QVariant::fromValue(child));
  }
  argument.endArray();
  argument.endStructure();
  return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const halyard::DBusMenuItemProperties& item) {
  argument.beginStructure();
  argument << item.id << item.properties;
  argument.endStructure();
  return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument,
                                halyard::DBusMenuItemProperties& item) {
  argument.beginStructure();
  argument >> item.id >> item.properties;
  argument.endStructure();
  return argument;
}

// Wire form (isvu); the order of the fields is part of the protocol.
QDBusArgument& operator<<(QDBusArgument& argument, const halyard::DBusMenuEvent& event) {
  argument.beginStructure();
  argument << event.id << event.event_id << event.data << event.timestamp;
  argument.endStructure();
  return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, halyard::DBusMenuEvent& event) {
  argument.beginStructure();
  argument >> event.id >> event.event_id >> event.data >> event.timestamp;
  argument.endStructure();
  return argument;
}
