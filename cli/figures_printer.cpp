#include "cli/figures_printer.h"

#include "cli/console_lines.h"
#include "control/connection_figures.h"
#include "control/speed_text.h"

namespace halyard {

namespace {

constexpr std::string_view kFiguresLabel = "figures: ";

}  // namespace

FiguresPrinter::FiguresPrinter(EventTarget& target, std::chrono::seconds period,
                               const ProxyStats& stats)
    : target_(target), stats_(stats), on_(period.count() > 0) {
  if (!on_) return;
  meter_.Sample(ReadProxyCounters(stats_));  // the first line's speeds start from here
  target_.SetTimer(kTimer, period, [this] { Print(); });
}

FiguresPrinter::~FiguresPrinter() {
  if (on_) target_.KillTimer(kTimer);
}

void FiguresPrinter::Print() {
  const ProxyCounters counters = ReadProxyCounters(stats_);
  PrintLine(kFiguresLabel, FiguresLine(meter_.Sample(counters), counters));
}

}  // namespace halyard
