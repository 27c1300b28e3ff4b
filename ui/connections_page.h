#pragma once

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <functional>

#include "control/figures/connection_figures.h"
#include "control/figures/speed_meter.h"
#include "ui/speed_graph.h"

namespace halyard {

struct ProxyStats;

// The connection page: the live connection counts above a list with one row per local proxy
// protocol (its port and the data sent and received through the proxy server), refreshed
// from the shared counters every 700 ms; each row's speeds, the total speeds and a graph of
// the last minutes below, every second.
class ConnectionsPage final : public QWidget {
 public:
  static constexpr std::chrono::milliseconds kRefreshPeriod{700};
  static constexpr std::chrono::milliseconds kSpeedPeriod{1000};

  // `connection_limit` gives the account's connection limit (0 while no session is up);
  // `clock` times the speeds (the steady clock when empty).
  ConnectionsPage(const ProxyStats& stats, std::function<std::uint16_t()> connection_limit,
                  QWidget* parent, SpeedMeter::Clock clock = {});

  // The rows for the configured ports, figures "0.00" (at start-up and at every start).
  void RebuildRows(std::int32_t local_http_port, std::int32_t local_socks_port);
  // The timer's work: the byte totals into the rows, the counts when within the limit.
  void Refresh();
  // The speed timer's work: the speeds since the last sample into the rows, the total line
  // and the graph, then to `listener`.
  void SampleSpeeds();
  // Who else shows the speeds (the tray tip); called after every sample.
  void SetSpeedListener(std::function<void(const SpeedFigures&)> listener);

  QTableWidget& list() { return list_; }
  QLabel& total_speed() { return total_speed_; }
  SpeedGraph& graph() { return graph_; }

 private:
  void ShowFigures();

  const ProxyStats& stats_;
  std::function<std::uint16_t()> connection_limit_;
  ConnectionFigures figures_;
  QLabel total_label_;
  QLabel total_;
  QLabel http_label_;
  QLabel http_;
  QLabel tcp_label_;
  QLabel tcp_;
  QLabel udp_label_;
  QLabel udp_;
  QTableWidget list_;
  QLabel total_speed_;
  SpeedGraph graph_;
  // A nested layout is destroyed before the one holding it, which it then leaves.
  QVBoxLayout layout_;
  QHBoxLayout counts_layout_;
  SpeedMeter meter_;
  std::function<void(const SpeedFigures&)> speed_listener_;
  QTimer refresh_timer_;
  QTimer speed_timer_;
};

}  // namespace halyard
