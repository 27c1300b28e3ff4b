#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <functional>

#include "control/connection_figures.h"

namespace halyard {

struct ProxyStats;

// The connection page: the live connection counts above a list with one row per local proxy
// protocol (its port and the data sent and received through the proxy server), refreshed
// from the shared counters every 700 ms.
class ConnectionsPage final : public QWidget {
 public:
  static constexpr std::chrono::milliseconds kRefreshPeriod{700};

  // `connection_limit` gives the account's connection limit (0 while no session is up).
  ConnectionsPage(const ProxyStats& stats, std::function<std::uint16_t()> connection_limit,
                  QWidget* parent);

  // The rows for the configured ports, figures "0.00" (at start-up and at every start).
  void RebuildRows(std::int32_t local_http_port, std::int32_t local_socks_port);
  // The timer's work: the byte totals into the rows, the counts when within the limit.
  void Refresh();

  QTableWidget& list() { return list_; }

 private:
  void ShowFigures();

  const ProxyStats& stats_;
  std::function<std::uint16_t()> connection_limit_;
  ConnectionFigures figures_;
  QLabel total_label_;
  QLineEdit total_;
  QLabel http_label_;
  QLineEdit http_;
  QLabel tcp_label_;
  QLineEdit tcp_;
  QLabel udp_label_;
  QLineEdit udp_;
  QTableWidget list_;
  QTimer refresh_timer_;
};

}  // namespace halyard
