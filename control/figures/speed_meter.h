#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "control/figures/connection_figures.h"

namespace halyard {

// Bytes per second in both directions: upload towards the proxy server, download from it.
struct Speed {
  double upload = 0;
  double download = 0;

  bool operator==(const Speed&) const = default;
};

// The speeds of one sampling interval, per protocol and summed, with the totals they come from.
struct SpeedFigures {
  Speed http;
  Speed tcp;
  Speed udp;
  Speed total;
  std::uint64_t total_sent = 0;
  std::uint64_t total_received = 0;
};

// Turns the cumulative byte totals into speeds: each sample is compared with the one before,
// over the time a monotonic clock says has passed between them. The window, the tray tip and
// the headless client all take their speeds from here.
class SpeedMeter {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // `clock` defaults to the steady clock; tests give their own.
  explicit SpeedMeter(Clock clock = {});

  // Takes the totals as they are now; returns the speeds since the previous sample. The first
  // sample has nothing to compare with and reads 0. A sample taken without time passing keeps
  // the previous speeds. A total lower than before (a counter that started again) reads 0.
  SpeedFigures Sample(const ProxyCounters& counters);

 private:
  Clock clock_;
  std::optional<std::chrono::steady_clock::time_point> last_time_;
  ProxyCounters last_;
  SpeedFigures figures_;
};

}  // namespace halyard
