#include "ui/notice_balloon.h"

#include <QAbstractTextDocumentLayout>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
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
  // A long body wraps; the header line never does.
  document_.setTextWidth(std::ceil(std::max(document_.idealWidth(), HeaderWidth())));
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

qreal NoticeBalloon::HeaderWidth() const {
  // The width of a notice without title or body: the icon and the header line.
  QTextDocument header;
  header.setDocumentMargin(0);
  header.setDefaultFont(font());
  SetKitHtml(header, ComposeNoticeHtml("", ""), devicePixelRatioF());
  return header.idealWidth();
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
  return "服务器通知:" + title + (title.empty() ? "" : " ") + body + "\r\n";
}

}  // namespace halyard
