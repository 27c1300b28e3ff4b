/*
 * Samples the proxy counters on a timer and prints speeds and totals, using the meter's previous
 * sample as the base for each new speed.
 */
#include "cli/figures_printer.h"

#include "cli/console_lines.h"
#include "control/figures/connection_figures.h"
#include "control/figures/speed_text.h"

namespace halyard {

namespace {

constexpr std::string_view kFiguresLabel = "figures: ";

}  // namespace

FiguresPrinter::FiguresPrinter(EventTarget& target, std::chrono::seconds period,
                               const ProxyStats& stats)
    : stats_(stats) {
  if (period.count() <= 0) return;
  meter_.Sample(ReadProxyCounters(stats_));  // the first line's speeds start from here
  timer_ = target.StartTimer(period, [this] { Print(); });
}

void FiguresPrinter::Print() {
  const ProxyCounters counters = ReadProxyCounters(stats_);
  // One reading serves both the speeds and the totals, so the figures in a line belong to the same
  // moment.
  PrintLine(kFiguresLabel, FiguresLine(meter_.Sample(counters), counters));
}

}  // namespace halyard
