/*
 * Writes byte amounts and speeds as short texts for people to read. BytesText picks the unit,
 * SpeedText adds "/s", and the two line functions build on SpeedText, so a change to the rounding
 * shows in all of them.
 */
#include "control/figures/speed_text.h"

#include <cstdio>

namespace halyard {

std::string BytesText(double bytes) {
  constexpr double kKiB = 1024.0;
  constexpr double kMiB = kKiB * 1024.0;
  constexpr double kGiB = kMiB * 1024.0;
  char text[64];
  // A value is moved to the next unit once it would round up to 1024 of the smaller one.
  if (bytes < 1023.5) {
    std::snprintf(text, sizeof text, "%.0f B", bytes < 0 ? 0.0 : bytes);
  } else if (bytes < kMiB - kKiB * 0.05) {
    // The margin is half of the last digit shown. 1048525 bytes would round to "1024.0 KB", so
    // they go on to the next branch and read "1.00 MB".
    std::snprintf(text, sizeof text, "%.1f KB", bytes / kKiB);
  } else if (bytes < kGiB - kMiB * 0.005) {
    std::snprintf(text, sizeof text, "%.2f MB", bytes / kMiB);
  } else {
    std::snprintf(text, sizeof text, "%.2f GB", bytes / kGiB);
  }
  return text;
}

std::string SpeedText(double bytes_per_second) { return BytesText(bytes_per_second) + "/s"; }

std::string SpeedTipLine(const Speed& total) {
  return "上传 " + SpeedText(total.upload) + "  下载 " + SpeedText(total.download);
}

std::string FiguresLine(const SpeedFigures& speeds, const ProxyCounters& counters) {
  // Widened before adding, so the sum of three 32-bit counts cannot wrap.
  const std::uint64_t live = std::uint64_t{counters.http_connections} + counters.tcp_connections +
                             counters.udp_associations;
  return "up " + SpeedText(speeds.total.upload) + ", down " + SpeedText(speeds.total.download) +
         "; sent " + std::to_string(speeds.total_sent) + " B, received " +
         std::to_string(speeds.total_received) + " B; connections " + std::to_string(live) +
         " (HTTP " + std::to_string(counters.http_connections) + ", TCP " +
         std::to_string(counters.tcp_connections) + ", UDP " +
         std::to_string(counters.udp_associations) + ")";
}

}  // namespace halyard
