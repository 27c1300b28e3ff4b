/*
 * Derives speeds from growing byte totals by comparing two samples. The meter keeps the previous
 * totals, their time and the last result, so each sample taken after time has passed starts a new
 * interval for whoever calls next. Nothing here locks.
 */
#include "control/figures/speed_meter.h"

#include <utility>

namespace halyard {

namespace {

double Rate(std::uint64_t before, std::uint64_t now, double seconds) {
  // The totals are unsigned: without this, a restarted counter would wrap to an enormous
  // difference.
  if (now < before) return 0;
  return static_cast<double>(now - before) / seconds;
}

Speed RateOf(std::uint64_t sent_before, std::uint64_t sent_now, std::uint64_t received_before,
             std::uint64_t received_now, double seconds) {
  return Speed{Rate(sent_before, sent_now, seconds), Rate(received_before, received_now, seconds)};
}

}  // namespace

SpeedMeter::SpeedMeter(Clock clock) : clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
}

SpeedFigures SpeedMeter::Sample(const ProxyCounters& now) {
  const std::chrono::steady_clock::time_point time = clock_();
  // Each sum is of three 64-bit totals; they would need 2^62 bytes each to wrap.
  figures_.total_sent = now.http_bytes_sent + now.tcp_bytes_sent + now.udp_bytes_sent;
  figures_.total_received =
      now.http_bytes_received + now.tcp_bytes_received + now.udp_bytes_received;
  if (!last_time_) {
    last_time_ = time;
    last_ = now;
    return figures_;
  }
  const double seconds = std::chrono::duration<double>(time - *last_time_).count();
  // Avoids dividing by zero. last_ stays as it was, so bytes counted since then fall into the next
  // interval.
  if (seconds <= 0) return figures_;

  // A reference, so last_ may be replaced only after all the rates are taken. 2048 more bytes over
  // 2 seconds give 1024.
  const ProxyCounters& before = last_;
  figures_.http = RateOf(before.http_bytes_sent, now.http_bytes_sent, before.http_bytes_received,
                         now.http_bytes_received, seconds);
  figures_.tcp = RateOf(before.tcp_bytes_sent, now.tcp_bytes_sent, before.tcp_bytes_received,
                        now.tcp_bytes_received, seconds);
  figures_.udp = RateOf(before.udp_bytes_sent, now.udp_bytes_sent, before.udp_bytes_received,
                        now.udp_bytes_received, seconds);
  figures_.total = Speed{figures_.http.upload + figures_.tcp.upload + figures_.udp.upload,
                         figures_.http.download + figures_.tcp.download + figures_.udp.download};
  last_time_ = time;
  last_ = now;
  return figures_;
}

}  // namespace halyard
