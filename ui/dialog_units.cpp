/*
 * Converts font-relative layout units to pixels and keeps placed controls inside their page.
 * DialogUnits measures a font once, and its conversions round through Scale. Place sets a
 * control's rectangle and also stores it as a property; WidenToText updates that property, and the
 * resize filter from KeepControlsInside reads it back. The property thus holds the wanted
 * rectangle, the widget's geometry the part that fits.
 */
#include "ui/dialog_units.h"

#include <QEvent>
#include <QFontMetrics>
#include <QObject>
#include <QVariant>
#include <QWidget>
#include <algorithm>

namespace halyard {

namespace {

// units * base / divisor, rounded to the nearest pixel (halves away from zero).
int Scale(int units, int base, int divisor) {
  // Widened before multiplying, so that the product cannot overflow an int. With base 7 and
  // divisor 4, 2 units give (14 + 2) / 4 = 4, and -2 units give -4.
  const long long product = static_cast<long long>(units) * base;
  const long long half = divisor / 2;
  return static_cast<int>(product >= 0 ? (product + half) / divisor : (product - half) / divisor);
}

}  // namespace

QFont DialogFont(int point_size) {
  QFont font;
  font.setPointSize(point_size);
  return font;
}

QFont PixelFont(int pixel_height, bool underline) {
  QFont font;
  font.setPixelSize(pixel_height);
  font.setUnderline(underline);
  return font;
}

DialogUnits::DialogUnits(const QFont& font) {
  const QFontMetrics metrics(font);
  const int alphabet = metrics.horizontalAdvance(
      QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  // The sample has 52 letters, so dividing by 26 gives twice the average width, and (n + 1) / 2
  // halves it rounding up: 390 pixels give 15, then 8.
  base_x_ = (alphabet / 26 + 1) / 2;
  base_y_ = metrics.height();
}

int DialogUnits::X(int units) const { return Scale(units, base_x_, 4); }
int DialogUnits::Y(int units) const { return Scale(units, base_y_, 8); }

QRect DialogUnits::Rect(int x, int y, int width, int height) const {
  // Both edges are converted, so that neighbouring controls keep their shared edges.
  const QPoint top_left(X(x), Y(y));
  // With a horizontal base of 7, units 1, 2 and 3 fall on pixels 2, 4 and 5: two adjoining
  // controls one unit wide get 2 and 1 pixels and meet at 4.
  const QPoint bottom_right(X(x + width), Y(y + height));
  return QRect(top_left, QSize(bottom_right.x() - top_left.x(), bottom_right.y() - top_left.y()));
}

QSize DialogUnits::Size(int width, int height) const { return QSize(X(width), Y(height)); }

namespace {

constexpr char kTemplateRect[] = "templateRect";
constexpr int kEdgeGap = 2;  // between a narrowed control and the edge of its page

class ControlsInside final : public QObject {
 public:
  explicit ControlsInside(QWidget& page) : QObject(&page), page_(page) {
    page.installEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == &page_ && event->type() == QEvent::Resize) Fit();
    return QObject::eventFilter(watched, event);
  }

 private:
  // Starts from the stored rectangle each time, not the current geometry, so a narrowed control
  // grows back when the page does. Controls without the property are left alone.
  void Fit() {
    for (QWidget* control : page_.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      const QVariant placed = control->property(kTemplateRect);
      if (!placed.isValid()) continue;
      const QRect wanted = placed.toRect();
      // A control at 10 that wants 200 pixels gets 205 - 2 - 10 = 193 on a page 205 wide; the
      // lower bound of 1 covers a page that ends before the control starts.
      const int width =
          std::max(1, std::min(wanted.width(), page_.width() - kEdgeGap - wanted.left()));
      const int height =
          std::max(1, std::min(wanted.height(), page_.height() - kEdgeGap - wanted.top()));
      control->setGeometry(QRect(wanted.topLeft(), QSize(width, height)));
    }
  }

  QWidget& page_;
};

}  // namespace

void Place(QWidget& control, const DialogUnits& units, int x, int y, int width, int height) {
  const QRect placed = units.Rect(x, y, width, height);
  control.setGeometry(placed);
  control.setProperty(kTemplateRect, placed);
}

// Call it after Place and once text and font are set, as it compares the size hint with the
// current width. It only widens.
void WidenToText(QWidget& control) {
  const int needed = control.sizeHint().width();
  if (needed <= control.width()) return;
  control.resize(needed, control.height());
  // Without this the next resize of the page would bring back the narrower rectangle from Place.
  control.setProperty(kTemplateRect, control.geometry());
}

void KeepControlsInside(QWidget& page) {
  new ControlsInside(page);  // NOLINT: owned by the page
}

}  // namespace halyard
