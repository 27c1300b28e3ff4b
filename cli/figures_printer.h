#pragma once

#include <chrono>

#include "control/figures/speed_meter.h"
#include "platform/event_target.h"

namespace halyard {

struct ProxyStats;

// The headless client's `--figures N`: every N seconds one line "figures: " with the total
// speeds since the line before, the byte totals and the live connection counts.
class FiguresPrinter {
 public:
  // Prints nothing when `period` is 0.
  FiguresPrinter(EventTarget& target, std::chrono::seconds period, const ProxyStats& stats);
  FiguresPrinter(const FiguresPrinter&) = delete;
  FiguresPrinter& operator=(const FiguresPrinter&) = delete;

 private:
  void Print();

  const ProxyStats& stats_;
  SpeedMeter meter_;
  Timer timer_;
};

}  // namespace halyard
