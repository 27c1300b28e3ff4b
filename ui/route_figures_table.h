#pragma once

#include <QTableWidget>
#include <QTimer>
#include <chrono>

namespace halyard {

struct ProxyStats;

// The connection page's table of routes: for HTTP, socks5 TCP and socks5 UDP, the connections
// through the tunnel (代理), reached directly (直连) and refused by a rule (拒绝), with the bytes
// of the first two; refreshed from the shared counters every `period`.
class RouteFiguresTable final : public QTableWidget {
 public:
  RouteFiguresTable(const ProxyStats& stats, std::chrono::milliseconds period, QWidget* parent);

  // The timer's work.
  void Refresh();

 private:
  const ProxyStats& stats_;
  QTimer timer_;
};

}  // namespace halyard
