#include "ui/notice_balloon.h"

#include <QAbstractTextDocumentLayout>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTextBlock>
#include <QTextLayout>
#include <QTextTable>
#include <algorithm>
#include <cmath>

#include "ui/notice_html.h"

namespace halyard {

namespace {

const QColor kBorder(254, 135, 3);
const QColor kBackground(242, 250, 251);
constexpr int kMargin = 4;  // the kit's size entries 2 and 3
constexpr int kPointerHeight = 14;
constexpr int kPointerWidth = 16;
constexpr int kCornerRadius = 6;
constexpr int kMaxTextWidth = 380;

}  // namespace

NoticeBalloon::NoticeBalloon(QWidget* owner)
    : QWidget(owner, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_ShowWithoutActivating);
  document_.setDocumentMargin(0);
  hide_timer_.setSingleShot(true);
  connect(&hide_timer_, &QTimer::timeout, this, &QWidget::hide);
}

void NoticeBalloon::ShowHtml(const std::string& kit_html, QPoint anchor) {
  html_ = kit_html;
  anchor_ = anchor;
  document_.setDefaultFont(font());
  document_.setTextWidth(-1);
  SetKitHtml(document_, kit_html, devicePixelRatioF());
  if (document_.idealWidth() > kMaxTextWidth) document_.setTextWidth(kMaxTextWidth);
  document_.setTextWidth(std::ceil(document_.idealWidth()));
  WidenUntilTheHeaderFits();  // a long body wraps; the header line never does
  const QSize text = document_.size().toSize();
  const QSize body(text.width() + 2 * kMargin + 2, text.height() + 2 * kMargin + 2);
  const QSize whole(body.width(), body.height() + kPointerHeight);

  // Above the point when there is room, else below it; the pointer near the right end, as
  // the point is normally a tray icon at the screen's right edge.
  QScreen* screen = QGuiApplication::screenAt(anchor);
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  const QRect room = screen != nullptr ? screen->availableGeometry() : QRect(anchor, whole);
  pointer_on_top_ = anchor.y() - whole.height() < room.top();
  int left = anchor.x() - whole.width() + kPointerWidth + 2 * kCornerRadius;
  left = std::clamp(left, room.left(), std::max(room.left(), room.right() + 1 - whole.width()));
  pointer_x_ = std::clamp(anchor.x() - left, kCornerRadius + kPointerWidth,
                          whole.width() - kCornerRadius - 1);
  int top = pointer_on_top_ ? anchor.y() : anchor.y() - whole.height();
  // A point near the bottom with no room above either: the balloon stays whole on the screen.
  top = std::clamp(top, room.top(), std::max(room.top(), room.bottom() + 1 - whole.height()));
  setGeometry(QRect(QPoint(left, top), whole));
  show();
  raise();
  update();
  hide_timer_.start(kDisplayTime);
}

void NoticeBalloon::WidenUntilTheHeaderFits() {
  // The header is the first text of the notice table's second cell.
  const auto frames = document_.rootFrame()->childFrames();
  QTextTable* table = frames.isEmpty() ? nullptr : qobject_cast<QTextTable*>(frames.first());
  if (table == nullptr || table->columns() < 2) return;
  // The table spans the balloon: sized by its cells alone, it leaves the header's cell too
  // narrow whatever the balloon's width, as the floating icon on the header's line is not
  // counted.
  QTextTableFormat format = table->format();
  format.setWidth(QTextLength(QTextLength::PercentageLength, 100));
  table->setFormat(format);
  const auto header_lines = [this, table](qreal width) {
    document_.setTextWidth(width);
    document_.documentLayout()->documentSize();  // lays the text out
    // Its first block with text: the cell may open with an empty one.
    const QTextTableCell cell = table->cellAt(0, 1);
    QTextBlock block = cell.firstCursorPosition().block();
    while (block.isValid() && block.text().trimmed().isEmpty() &&
           block.position() < cell.lastPosition()) {
      block = block.next();
    }
    return block.layout() != nullptr ? block.layout()->lineCount() : 0;
  };
  const qreal chosen = document_.textWidth();
  constexpr int kUnlimited = 4096;
  const int unwrapped = header_lines(kUnlimited);
  if (header_lines(chosen) <= unwrapped) return;
  // The narrowest width that keeps it whole: a table's ideal width falls short of it.
  int narrow = static_cast<int>(chosen);  // wraps
  int wide = kUnlimited;
  while (wide - narrow > 1) {
    const int middle = (narrow + wide) / 2;
    (header_lines(middle) > unwrapped ? narrow : wide) = middle;
  }
  document_.setTextWidth(wide);
}

void NoticeBalloon::enterEvent(QEnterEvent*) { hide_timer_.stop(); }

void NoticeBalloon::leaveEvent(QEvent*) {
  if (isVisible()) hide_timer_.start(kDisplayTime);
}

QPainterPath NoticeBalloon::Outline() const {
  const QRectF body =
      pointer_on_top_
          ? QRectF(0.5, kPointerHeight + 0.5, width() - 1, height() - kPointerHeight - 1)
          : QRectF(0.5, 0.5, width() - 1, height() - kPointerHeight - 1);
  QPainterPath outline;
  outline.addRoundedRect(body, kCornerRadius, kCornerRadius);
  QPainterPath pointer;
  if (pointer_on_top_) {
    pointer.moveTo(pointer_x_ - kPointerWidth, body.top() + 1);
    pointer.lineTo(pointer_x_, 0.5);
    pointer.lineTo(pointer_x_ - kPointerWidth / 3.0, body.top() + 1);
  } else {
    pointer.moveTo(pointer_x_ - kPointerWidth, body.bottom() - 1);
    pointer.lineTo(pointer_x_, height() - 0.5);
    pointer.lineTo(pointer_x_ - kPointerWidth / 3.0, body.bottom() - 1);
  }
  pointer.closeSubpath();
  return outline.united(pointer);
}

void NoticeBalloon::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(kBorder, 1));
  painter.setBrush(kBackground);
  painter.drawPath(Outline());
  painter.translate(kMargin + 1, (pointer_on_top_ ? kPointerHeight : 0) + kMargin + 1);
  QAbstractTextDocumentLayout::PaintContext context;
  context.palette.setColor(QPalette::Text, Qt::black);
  document_.documentLayout()->draw(&painter, context);
}

void NoticeBalloon::mousePressEvent(QMouseEvent*) {
  hide_timer_.stop();
  hide();
}

std::string NoticeLogLine(const std::string& title, const std::string& body) {
  return "服务器通知:" + title + (title.empty() ? "" : " ") + body;
}

}  // namespace halyard
