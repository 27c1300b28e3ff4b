#pragma once

#include <cstdint>
#include <string>

#include "control/figures/connection_figures.h"
#include "control/figures/speed_meter.h"

namespace halyard {

// An amount of bytes: "0 B", "512 B", "12.3 KB", "1.25 MB", "2.00 GB" (powers of 1024).
std::string BytesText(double bytes);

// A speed as the window, the tray tip and the headless client write it: "0 B/s", "512 B/s",
// "12.3 KB/s", "1.25 MB/s", "2.00 GB/s" (powers of 1024).
std::string SpeedText(double bytes_per_second);

// The tray tip's line while the service runs: "上传 12.3 KB/s  下载 1.25 MB/s".
std::string SpeedTipLine(const Speed& total);

// The headless client's figures line (without its label): the total speeds, the byte totals
// and the live connection counts.
std::string FiguresLine(const SpeedFigures& speeds, const ProxyCounters& counters);

}  // namespace halyard
