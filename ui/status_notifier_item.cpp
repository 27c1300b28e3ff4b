/*
 * Publishes a tray icon with tooltip and menu on the session bus and announces it to the
 * status-notifier watcher. Construction only prepares the name and the D-Bus types; Register
 * exports the objects, claims the service name and sends the announcement. SetIcon and SetToolTip
 * store the new value before they emit their signal, so a host that reads the property in response
 * gets the new one. The two presence checks at the end need no item.
 */
#include "ui/status_notifier_item.h"

#include <unistd.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QImage>
#include <QtEndian>
#include <utility>

namespace halyard {

namespace {

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString kItemPath = QStringLiteral("/StatusNotifierItem");
const QString kMenuPath = QStringLiteral("/MenuBar");
const QString kItemPrefix = QStringLiteral("org.kde.StatusNotifierItem-");
constexpr int kPictureSizes[] = {16, 22, 24, 32, 48};
constexpr int kHostQueryMs = 1000;

// The process id keeps names apart between processes: pid 4242 leads to
// "org.kde.StatusNotifierItem-4242-halyard".
QString ProcessPrefix() { return kItemPrefix + QString::number(::getpid()) + QLatin1Char('-'); }

// Sizes that yield no image are skipped, so an empty icon gives an empty list.
NotifierPixmaps PixmapsOf(const QIcon& icon) {
  NotifierPixmaps pixmaps;
  for (const int size : kPictureSizes) {
    QImage image = icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
    if (image.isNull()) continue;
    // QIcon may return a picture of another size than asked for, so the image's own dimensions are
    // recorded.
    NotifierPixmap pixmap{image.width(), image.height(), QByteArray()};
    pixmap.pixels.resize(static_cast<qsizetype>(image.width()) * image.height() * 4);
    auto* out = reinterpret_cast<quint32*>(pixmap.pixels.data());
    for (int y = 0; y < image.height(); ++y) {
      const auto* line = reinterpret_cast<const quint32*>(image.constScanLine(y));
      // ARGB32 pixels are integers in host order. On a little-endian machine 0xFF102030 lies in
      // memory as 30 20 10 FF; the conversion stores FF 10 20 30.
      for (int x = 0; x < image.width(); ++x) *out++ = qToBigEndian(line[x]);
    }
    pixmaps.append(std::move(pixmap));
  }
  return pixmaps;
}

// The static initialiser runs once per process, however many items are made. QtDBus cannot marshal
// the icon and tooltip properties until their types are registered.
void RegisterTypes() {
  static const bool registered = [] {
    qDBusRegisterMetaType<NotifierPixmap>();
    qDBusRegisterMetaType<NotifierPixmaps>();
    qDBusRegisterMetaType<NotifierToolTip>();
    return true;
  }();
  static_cast<void>(registered);
}

}  // namespace

StatusNotifierItem::StatusNotifierItem(QMenu& menu, std::function<void()> on_activate)
    : menu_(menu),
      on_activate_(std::move(on_activate)),
      service_(ProcessPrefix() + QStringLiteral("halyard")),
      menu_exporter_(menu) {
  RegisterTypes();
}

QDBusObjectPath StatusNotifierItem::menu_path() const { return QDBusObjectPath(kMenuPath); }

// This body runs before the members are destroyed, so the bus lets go of menu_exporter_ while it
// still exists.
StatusNotifierItem::~StatusNotifierItem() {
  if (!registered_) return;
  QDBusConnection bus = QDBusConnection::sessionBus();
  bus.unregisterObject(kItemPath);
  bus.unregisterObject(kMenuPath);
  bus.unregisterService(service_);
}

// May be called again, for instance for a new watcher: the export is then skipped and only the
// announcement is repeated. True means that the message was queued, not that the watcher accepted
// it.
bool StatusNotifierItem::Register() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!registered_) {
    if (!bus.registerObject(kItemPath, this,
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                                QDBusConnection::ExportAllProperties)) {
      return false;
    }
    if (!bus.registerObject(kMenuPath, &menu_exporter_,
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                                QDBusConnection::ExportAllProperties) ||
        !bus.registerService(service_)) {
      // Both paths are withdrawn, whichever step failed, so a later call can start from the
      // beginning.
      bus.unregisterObject(kItemPath);
      bus.unregisterObject(kMenuPath);
      return false;
    }
    registered_ = true;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(kWatcherService, kWatcherPath, kWatcherService,
                                                     QStringLiteral("RegisterStatusNotifierItem"));
  call << service_;
  // Not waited for: a watcher that never answers must not hold the window.
  return bus.send(call);
}

void StatusNotifierItem::SetIcon(const QIcon& icon) {
  pixmaps_ = PixmapsOf(icon);
  emit NewIcon();
}

void StatusNotifierItem::SetToolTip(const QString& text) {
  tip_ = text;
  emit NewToolTip();
}

NotifierToolTip StatusNotifierItem::tool_tip() const {
  // The first line is the tip's title, the rest its text.
  const qsizetype end = tip_.indexOf(QLatin1Char('\n'));
  // "A\nB\nC" gives the title "A" and the text "B\nC"; a tip without a line break is all title.
  return NotifierToolTip{QString(), pixmaps_, end < 0 ? tip_ : tip_.left(end),
                         end < 0 ? QString() : tip_.mid(end + 1)};
}

void StatusNotifierItem::Activate(int, int) {
  if (on_activate_) on_activate_();
}

void StatusNotifierItem::SecondaryActivate(int x, int y) { Activate(x, y); }

// popup returns at once, unlike exec, so the D-Bus caller is not kept waiting while the menu is
// open.
void StatusNotifierItem::ContextMenu(int x, int y) { menu_.popup(QPoint(x, y)); }

// Does nothing, but as an exported slot it lets a host's scroll call succeed instead of failing as
// an unknown method.
void StatusNotifierItem::Scroll(int, const QString&) {}

bool StatusNotifierWatcherPresent() {
  const QDBusConnection bus = QDBusConnection::sessionBus();
  // The connection is tested first because interface() is null without one. A failed query reads
  // as false.
  return bus.isConnected() && bus.interface()->isServiceRegistered(kWatcherService).value();
}

bool StatusNotifierHostPresent() {
  if (!StatusNotifierWatcherPresent()) return false;
  QDBusMessage call = QDBusMessage::createMethodCall(
      kWatcherService, kWatcherPath, QStringLiteral("org.freedesktop.DBus.Properties"),
      QStringLiteral("Get"));
  call << kWatcherService << QStringLiteral("IsStatusNotifierHostRegistered");
  // Blocks the calling thread for up to a second, without running the event loop.
  const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, kHostQueryMs);
  // A watcher that cannot say is taken at its word of being there.
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return true;
  // Properties.Get wraps its result in a variant, which has to be unpacked before the bool can be
  // read.
  return reply.arguments().first().value<QDBusVariant>().variant().toBool();
}

}  // namespace halyard

// The order of the fields fixes the D-Bus signature (iiay), so it must not change.
QDBusArgument& operator<<(QDBusArgument& argument, const halyard::NotifierPixmap& pixmap) {
  argument.beginStructure();
  argument << pixmap.width << pixmap.height << pixmap.pixels;
  argument.endStructure();
  return argument;
}

// Reads in the order of the writer above; qDBusRegisterMetaType needs both operators.
const QDBusArgument& operator>>(const QDBusArgument& argument, halyard::NotifierPixmap& pixmap) {
  argument.beginStructure();
  argument >> pixmap.width >> pixmap.height >> pixmap.pixels;
  argument.endStructure();
  return argument;
}

// Yields the signature (sa(iiay)ss), with the picture list nested through the pixmap operator.
QDBusArgument& operator<<(QDBusArgument& argument, const halyard::NotifierToolTip& tip) {
  argument.beginStructure();
  argument << tip.icon_name << tip.icon << tip.title << tip.text;
  argument.endStructure();
  return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, halyard::NotifierToolTip& tip) {
  argument.beginStructure();
  argument >> tip.icon_name >> tip.icon >> tip.title >> tip.text;
  argument.endStructure();
  return argument;
}
