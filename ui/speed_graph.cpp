/*
 * Keeps a sliding window of speed samples and paints it as two lines. AddSample appends, drops the
 * oldest beyond the limit and schedules a repaint. Painting works out the scale from the window
 * each time, so the scale falls again once a peak has slid out.
 */
#include "ui/speed_graph.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>

#include "control/figures/speed_text.h"

namespace halyard {

namespace {

const QColor kBackground(242, 250, 251);
const QColor kGrid(210, 222, 226);
const QColor kDownload(0, 128, 64);
const QColor kUpload(254, 135, 3);
const QColor kCaption(0, 0, 160);
constexpr int kGridLines = 3;

// The chart's top: a power of two from 8 KB/s up, at or above `peak`, so the caption reads
// as a round figure and the scale does not jitter with every sample.
double RoundScale(double peak) {
  // A peak of 20000 passes 8192 and 16384 and stops at 32768. A peak of 0 keeps 8192, so the
  // result can always be divided by.
  double scale = 8 * 1024.0;
  while (scale < peak) scale *= 2;
  return scale;
}

// `direction` picks the upload or download field. The deque must not be empty, because size() - 1
// is unsigned and would wrap.
QPainterPath LineOf(const std::deque<Speed>& samples, double Speed::*direction, QRectF area,
                    double scale) {
  QPainterPath path;
  // 180 samples span 179 gaps, so a full window starts exactly at the left edge.
  const double step = area.width() / static_cast<double>(SpeedGraph::kSamples - 1);
  // The newest sample sits at the right edge; older ones go left.
  double x = area.right() - step * static_cast<double>(samples.size() - 1);
  bool first = true;
  for (const Speed& sample : samples) {
    // y grows downwards, hence the subtraction: 2048 on a scale of 8192 lies a quarter of the
    // height above the bottom.
    const double y = area.bottom() - area.height() * std::min(1.0, sample.*direction / scale);
    if (first) {
      path.moveTo(x, y);
      first = false;
    } else {
      path.lineTo(x, y);
    }
    x += step;
  }
  return path;
}

}  // namespace

SpeedGraph::SpeedGraph(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("speedGraph"));
  setToolTip(QString::fromUtf8("最近3分钟的总速度:绿色为下载,橙色为上传"));
}

void SpeedGraph::AddSample(const Speed& total) {
  samples_.push_back(total);
  while (samples_.size() > kSamples) samples_.pop_front();
  update();
}

double SpeedGraph::Scale() const {
  double peak = 0;
  for (const Speed& sample : samples_) peak = std::max({peak, sample.upload, sample.download});
  return RoundScale(peak);
}

void SpeedGraph::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The half-pixel inset centres the one-pixel frame on whole pixels, which keeps it sharp under
  // antialiasing.
  const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  painter.fillRect(rect(), kBackground);
  painter.setPen(kGrid);
  for (int line = 1; line <= kGridLines; ++line) {
    const double y = frame.top() + frame.height() * line / (kGridLines + 1);
    painter.drawLine(QPointF(frame.left(), y), QPointF(frame.right(), y));
  }
  painter.drawRect(frame);

  const double scale = Scale();
  const QRectF area = frame.adjusted(1, 2, -1, -1);
  // A single sample would give a path with no segment to draw.
  if (samples_.size() > 1) {
    painter.setPen(QPen(kUpload, 1.2));
    painter.drawPath(LineOf(samples_, &Speed::upload, area, scale));
    // Download is drawn second and covers upload where the lines meet.
    painter.setPen(QPen(kDownload, 1.6));
    painter.drawPath(LineOf(samples_, &Speed::download, area, scale));
  }
  painter.setPen(kCaption);
  painter.drawText(frame.adjusted(4, 1, -4, -1), Qt::AlignLeft | Qt::AlignTop,
                   QString::fromStdString(SpeedText(scale)));
  painter.drawText(frame.adjusted(4, 1, -4, -1), Qt::AlignRight | Qt::AlignTop,
                   QString::fromUtf8("最近3分钟"));
}

}  // namespace halyard
