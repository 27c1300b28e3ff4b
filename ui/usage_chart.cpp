/*
 * Paints usage periods as stacked bars with plain QPainter calls and answers tooltip events for
 * single bars. SetPeriods stores the data and queues a repaint; paintEvent and BarAt then both
 * take their geometry from BarArea and the number of periods, so the mouse hits the same slot that
 * a bar is drawn in. Peak, slot width and labels are worked out anew at each paint, so a resize
 * leaves nothing stale.
 */
#include "ui/usage_chart.h"

#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>
#include <algorithm>

#include "control/figures/speed_text.h"

namespace halyard {

namespace {

const QColor kBackground(242, 250, 251);
const QColor kGrid(210, 222, 226);
const QColor kTunnel(0, 102, 204);
const QColor kDirect(0, 160, 80);
const QColor kCaption(0, 0, 160);
constexpr int kGridLines = 3;
constexpr int kLabelEvery = 5;  // day labels under every fifth bar (months: each)

QString Text(std::uint64_t bytes) {
  return QString::fromStdString(BytesText(static_cast<double>(bytes)));
}

}  // namespace

UsageChart::UsageChart(const char* object_name, QString caption, QWidget* parent)
    : QWidget(parent), caption_(std::move(caption)) {
  setObjectName(QLatin1String(object_name));
  setMinimumHeight(100);
  setToolTip(QString::fromUtf8("蓝色为经代理的流量,绿色为直连的流量"));
}

void UsageChart::SetPeriods(std::vector<UsagePeriod> periods) {
  periods_ = std::move(periods);
  update();
}

std::uint64_t UsageChart::Peak() const {
  std::uint64_t peak = 0;
  for (const UsagePeriod& period : periods_) peak = std::max(peak, period.Total());
  return peak;
}

QString UsageChart::BarText(const UsagePeriod& period) {
  return QString::fromStdString(period.key) + QString::fromUtf8("\n代理 上传 ") +
         Text(period.tunnel_up) + QString::fromUtf8(" 下载 ") + Text(period.tunnel_down) +
         QString::fromUtf8("\n直连 上传 ") + Text(period.direct_up) + QString::fromUtf8(" 下载 ") +
         Text(period.direct_down) + QString::fromUtf8("\n合计 ") + Text(period.Total());
}

// Leaves one text line plus 4 pixels free above for the caption and below for the labels. With a
// line height of 16, a 300 by 100 widget gives an area at (4, 20) of 292 by 60.
QRectF UsageChart::BarArea() const {
  const int line = fontMetrics().height();
  return QRectF(rect()).adjusted(4, line + 4, -4, -(line + 4));
}

// The whole slot counts as the bar, with the gaps beside it and the space above it; -1 means no
// bar. The right edge still lies inside the area and would give an index one too high, hence the
// min: with 30 periods over 300 pixels, offset 53 gives bar 5 and offset 300 gives 30, cut to 29.
int UsageChart::BarAt(QPointF point) const {
  const QRectF area = BarArea();
  if (periods_.empty() || !area.contains(point)) return -1;
  const double step = area.width() / static_cast<double>(periods_.size());
  return std::min(static_cast<int>((point.x() - area.left()) / step),
                  static_cast<int>(periods_.size()) - 1);
}

bool UsageChart::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    const auto* help = static_cast<QHelpEvent*>(event);
    const int bar = BarAt(help->pos());
    if (bar >= 0) {
      QToolTip::showText(help->globalPos(), BarText(periods_[static_cast<std::size_t>(bar)]), this);
    } else {
      QToolTip::showText(help->globalPos(), toolTip(), this);  // what the colours mean
    }
    // Handled here, so that QWidget does not put its own tip over the bar's.
    return true;
  }
  return QWidget::event(event);
}

void UsageChart::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), kBackground);
  const QRectF area = BarArea();
  painter.setPen(kGrid);
  // Both ends are included, so three steps draw four lines: the top one at the peak, the bottom
  // one at zero.
  for (int line = 0; line <= kGridLines; ++line) {
    const double y = area.top() + area.height() * line / kGridLines;
    painter.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
  }
  const std::uint64_t peak = Peak();
  const QString caption = caption_ + QString::fromUtf8("  最高 ") + Text(peak);
  const QRectF top_line = QRectF(rect()).adjusted(4, 2, -6, 0);
  painter.setPen(kCaption);
  painter.drawText(top_line, Qt::AlignLeft | Qt::AlignTop, caption);
  // The legend at the top right, where the caption leaves room: direct at the edge, the tunnel
  // before it.
  const QString direct_key = QString::fromUtf8("■ 直连");
  const QString tunnel_key = QString::fromUtf8("■ 代理  ");
  const QFontMetrics metrics = fontMetrics();
  // In a narrow chart the legend is dropped rather than drawn over the caption; the widget's own
  // tip still explains the colours.
  if (metrics.horizontalAdvance(caption + QStringLiteral("  ") + tunnel_key + direct_key) <=
      top_line.width()) {
    painter.setPen(kDirect);
    painter.drawText(top_line, Qt::AlignRight | Qt::AlignTop, direct_key);
    painter.setPen(kTunnel);
    painter.drawText(top_line.adjusted(0, 0, -metrics.horizontalAdvance(direct_key), 0),
                     Qt::AlignRight | Qt::AlignTop, tunnel_key);
  }
  // Without periods the empty grid and caption remain; the code below divides by the count and
  // reads the first period.
  if (periods_.empty()) return;

  const double step = area.width() / static_cast<double>(periods_.size());
  const double width = std::max(1.0, step * 0.7);
  // Only the first key decides, so one chart must not mix days and months.
  const bool days = periods_.front().key.size() > 7;
  for (std::size_t i = 0; i < periods_.size(); ++i) {
    const UsagePeriod& period = periods_[i];
    const double x = area.left() + step * static_cast<double>(i) + (step - width) / 2;
    // With no traffic at all there is nothing to scale by; the labels are still drawn. Otherwise,
    // at a peak of 200 and a height of 60, 50 tunnel and 100 direct bytes give parts 15 and 30
    // high.
    if (peak > 0) {
      const double tunnel = static_cast<double>(period.tunnel_up + period.tunnel_down) / peak;
      const double direct = static_cast<double>(period.direct_up + period.direct_down) / peak;
      const double tunnel_height = area.height() * tunnel;
      const double direct_height = area.height() * direct;
      painter.fillRect(QRectF(x, area.bottom() - tunnel_height, width, tunnel_height), kTunnel);
      painter.fillRect(
          QRectF(x, area.bottom() - tunnel_height - direct_height, width, direct_height), kDirect);
    }
    // Counted back from the newest bar, so that one always has its label: of 30 days, indices 29,
    // 24, 19, 14, 9 and 4 get one.
    const bool labelled = !days || (periods_.size() - 1 - i) % kLabelEvery == 0;
    if (labelled) {
      // A day shows its day of the month, a month its number.
      const QString label = QString::fromStdString(period.key.substr(period.key.size() - 2));
      painter.setPen(kCaption);
      // The box reaches one slot past the bar on either side, which keeps a label wider than its
      // bar centred under it.
      painter.drawText(
          QRectF(x - step, area.bottom() + 2, width + 2 * step, fontMetrics().height()),
          Qt::AlignHCenter | Qt::AlignTop, label);
    }
  }
}

}  // namespace halyard
