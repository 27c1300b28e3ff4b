#pragma once

#include <QString>
#include <QWidget>
#include <vector>

#include "control/usage/usage_report.h"

namespace halyard {

// A bar chart of usage periods (days or months), oldest at the left: each bar the period's
// bytes through the tunnel, with its direct bytes stacked on top, over a scale of the largest
// period; each bar's tip tells its figures.
class UsageChart final : public QWidget {
 public:
  UsageChart(const char* object_name, QString caption, QWidget* parent);

  void SetPeriods(std::vector<UsagePeriod> periods);
  const std::vector<UsagePeriod>& periods() const { return periods_; }
  // The largest period's total: the chart's top.
  std::uint64_t Peak() const;
  // The text a bar's tip shows.
  static QString BarText(const UsagePeriod& period);

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;

 private:
  QRectF BarArea() const;
  int BarAt(QPointF point) const;

  QString caption_;
  std::vector<UsagePeriod> periods_;
};

}  // namespace halyard
