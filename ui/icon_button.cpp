/*
 * Draws a push button by hand instead of leaving it to the widget style: background, icon, text
 * and focus frame. Enter and leave events set a hover flag and ask for a repaint, and the paint
 * code then gets its fill from BackgroundColor(). The enabled, pressed and focus states are not
 * stored here but read from the widget at each paint.
 */
#include "ui/icon_button.h"

#include <QEnterEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <algorithm>

#include "ui/resources.h"

namespace halyard {

namespace {

constexpr int kMargin = 4;
constexpr int kGap = 4;
constexpr int kLargestIcon = 32;

// Clamps each channel because QColor accepts only 0 to 255. An offset of 30 turns (240, 200, 100)
// into (255, 230, 130); the result is opaque, as alpha is not carried over.
QColor Lightened(const QColor& color, int offset) {
  return QColor(std::clamp(color.red() + offset, 0, 255),
                std::clamp(color.green() + offset, 0, 255),
                std::clamp(color.blue() + offset, 0, 255));
}

}  // namespace

IconButton::IconButton(const char* name, const QString& text, QWidget* parent)
    : QPushButton(text, parent) {
  setObjectName(QLatin1String(name));
  // Inside a QDialog a push button is auto-default unless told otherwise, and would then take over
  // the Enter key while focused.
  setAutoDefault(false);
}

void IconButton::SetIcon(int icon_id) { setIcon(ResourceIcon(icon_id)); }

void IconButton::SetColorOffset(int offset) {
  color_offset_ = offset;
  update();
}

void IconButton::SetTooltipText(const QString& text) { setToolTip(text); }

QColor IconButton::BackgroundColor() const {
  const QColor base = palette().color(QPalette::Button);
  return hovered_ && isEnabled() ? Lightened(base, color_offset_) : base;
}

void IconButton::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  update();
  QPushButton::enterEvent(event);
}

void IconButton::leaveEvent(QEvent* event) {
  hovered_ = false;
  update();
  QPushButton::leaveEvent(event);
}

void IconButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // A one-pixel outline extends one pixel past the rectangle's width and height, so the frame is
  // shrunk to stay inside the widget.
  const QRect frame = rect().adjusted(0, 0, -1, -1);
  painter.setPen(palette().color(isDown() ? QPalette::Dark : QPalette::Mid));
  painter.setBrush(BackgroundColor());
  painter.drawRoundedRect(frame, 3, 3);

  QRect content = rect().adjusted(kMargin, kMargin, -kMargin, -kMargin);
  if (isDown()) content.translate(1, 1);
  const QFontMetrics metrics(font());
  const QSize text_size = metrics.size(Qt::TextSingleLine, text());
  const QIcon::Mode mode = isEnabled() ? QIcon::Normal : QIcon::Disabled;

  // Icon above the text when the button is tall enough for both, else beside it.
  const int stacked_icon = content.height() - text_size.height() - kGap;
  QRect icon_box;
  QRect text_box;
  // The height left beside the text decides the layout. A button 62 high with text 14 high has 54
  // inside the margins and 54 - 14 - 4 = 36 left: stacked, with the icon capped at 32. At 40 high
  // only 14 is left, so the icon goes beside the text.
  if (stacked_icon >= 24) {
    const int side = std::min(kLargestIcon, stacked_icon);
    const int top = content.top() + (content.height() - side - kGap - text_size.height()) / 2;
    icon_box = QRect(content.left() + (content.width() - side) / 2, top, side, side);
    text_box = QRect(content.left(), top + side + kGap, content.width(), text_size.height());
  } else {
    const int side = std::min(kLargestIcon, content.height());
    const int width = side + kGap + text_size.width();
    // When icon and text are wider than the button, the offset stays 0 and the icon starts at the
    // margin, not outside it.
    const int left = content.left() + std::max(0, (content.width() - width) / 2);
    icon_box = QRect(left, content.top() + (content.height() - side) / 2, side, side);
    // QRect::right() is left + width - 1, hence the + 1 to reach the last column.
    text_box = QRect(left + side + kGap, content.top(), content.right() - left - side - kGap + 1,
                     content.height());
  }
  icon().paint(&painter, icon_box, Qt::AlignCenter, mode);
  painter.setPen(
      palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
  painter.drawText(text_box, Qt::AlignCenter | Qt::TextSingleLine, text());

  if (hasFocus()) {
    QStyleOptionFocusRect focus;
    focus.initFrom(this);
    focus.rect = rect().adjusted(2, 2, -2, -2);
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
  }
}

}  // namespace halyard
