#pragma once

#include <QWidget>
#include <cstddef>
#include <deque>

#include "control/figures/speed_meter.h"

namespace halyard {

// A small chart of the total speed over the last few minutes, one sample a second: download
// and upload as two lines over a shared scale, the newest at the right edge.
class SpeedGraph final : public QWidget {
 public:
  static constexpr std::size_t kSamples = 180;  // three minutes at one sample a second

  explicit SpeedGraph(QWidget* parent);

  void AddSample(const Speed& total);

  const std::deque<Speed>& samples() const { return samples_; }
  // The speed the top of the chart stands for: the highest sample shown, rounded up.
  double Scale() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::deque<Speed> samples_;
};

}  // namespace halyard
