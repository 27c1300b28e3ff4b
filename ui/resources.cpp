/*
 * Loads the program's pictures from the compiled-in resources and fits them to the screen. Each
 * public function registers the resources before it touches a path, as the paths do not exist
 * until then. Icons are collected from one file per size and cached by id, while the banner and
 * the cursor are made anew on each call.
 */
#include "ui/resources.h"

#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QString>
#include <array>
#include <map>

// The resources of a static library are registered by hand.
static void RegisterHalyardResources() {
  // The static runs this once. The function stands outside the namespace because Q_INIT_RESOURCE
  // cannot be used inside one.
  static const bool registered = [] {
    Q_INIT_RESOURCE(halyard);
    return true;
  }();
  (void)registered;
}

namespace halyard {

namespace {

constexpr std::array kIconSizes{16, 20, 24, 32, 40, 48, 64, 80, 96};

QString Picture(int id, const char* suffix) {
  return QStringLiteral(":/icons/%1%2.png").arg(id).arg(QString::fromLatin1(suffix));
}

// The stopped picture in every size, with an amber dot in its lower right quarter.
QIcon DrawReconnectingIcon() {
  QIcon icon;
  for (int size : kIconSizes) {
    const QString path = QStringLiteral(":/icons/%1-%2.png").arg(kStoppedIcon).arg(size);
    QPixmap picture(path);
    if (picture.isNull()) continue;
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::white, size / 16.0 + 0.5));
    painter.setBrush(QColor(0xF0, 0xA0, 0x20));
    // At size 32 the dot is 16 wide and spans 15.5 to 31.5 both ways, with an outline 2.5 wide.
    const double dot = size * 0.5;
    painter.drawEllipse(QRectF(size - dot - 0.5, size - dot - 0.5, dot, dot));
    painter.end();
    icon.addPixmap(picture);
  }
  return icon;
}

}  // namespace

QIcon ResourceIcon(int id) {
  RegisterHalyardResources();
  static std::map<int, QIcon> loaded;
  // An id without pictures is cached too, as a null icon.
  if (auto found = loaded.find(id); found != loaded.end()) return found->second;
  QIcon icon;
  if (id == kReconnectingIcon) icon = DrawReconnectingIcon();
  for (int size : kIconSizes) {
    const QString path = QStringLiteral(":/icons/%1-%2.png").arg(id).arg(size);
    if (QFile::exists(path)) icon.addFile(path, QSize(size, size));
  }
  loaded.emplace(id, icon);
  return icon;
}

QPixmap BannerPixmap(QSize size, qreal device_pixel_ratio) {
  RegisterHalyardResources();
  QPixmap source(device_pixel_ratio > 1 ? Picture(kBannerBitmap, "@2x")
                                        : Picture(kBannerBitmap, ""));
  // A banner of 300 by 60 at ratio 1.5 is scaled to 450 by 90 device pixels; setting the ratio
  // afterwards makes it show at 300 by 60 again.
  QPixmap scaled =
      source.scaled(size * device_pixel_ratio, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  scaled.setDevicePixelRatio(device_pixel_ratio);
  return scaled;
}

QCursor HandCursor() {
  RegisterHalyardResources();
  const qreal ratio = qGuiApp != nullptr ? qGuiApp->devicePixelRatio() : 1.0;
  QPixmap hand(ratio > 1 ? Picture(kHandCursor, "@2x") : Picture(kHandCursor, ""));
  if (hand.isNull()) return QCursor(Qt::PointingHandCursor);
  // The larger picture is marked as 2.0 whatever the screen's exact ratio.
  hand.setDevicePixelRatio(ratio > 1 ? 2.0 : 1.0);
  return QCursor(hand, 10, 1);
}

}  // namespace halyard
