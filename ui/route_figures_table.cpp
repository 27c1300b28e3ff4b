/*
 * Shows the route counters as a small table that refreshes itself. The constructor prepares the
 * list, fills it once, fixes its size and then starts the timer; each tick calls Refresh, which
 * reads all rows anew and leaves it to SetCell to touch only the cells that changed.
 */
#include "ui/route_figures_table.h"

#include <QHeaderView>

#include "control/figures/route_figures.h"
#include "ui/dialog_units.h"
#include "ui/report_list.h"

namespace halyard {

namespace {

constexpr int kListFontHeight = 14;

}  // namespace

// stats is kept by reference and read at every tick, so it must outlive the table.
RouteFiguresTable::RouteFiguresTable(const ProxyStats& stats, std::chrono::milliseconds period,
                                     QWidget* parent)
    : QTableWidget(parent), stats_(stats) {
  setObjectName(QStringLiteral("routeFigureList"));
  SetupReportList(*this, PixelFont(kListFontHeight), 4,
                  {QString::fromUtf8("协议类型"), QString::fromUtf8("代理连接"),
                   QString::fromUtf8("代理流量(kb)"), QString::fromUtf8("直连连接"),
                   QString::fromUtf8("直连流量(kb)"), QString::fromUtf8("拒绝")},
                  {70, 60, 80, 60, 80, 50});
  setToolTip(
      QString::fromUtf8("连接数为当前打开的连接(UDP直连为已发送的数据报);"
                        "流量为发送与接收之和;拒绝为规则拒绝的累计次数"));
  // The cells are filled before the columns are fitted, because the minimum width is worked out
  // from them and only this once.
  Refresh();
  FitColumnsToContent(*this);
  // Its three rows, no more: the speeds below keep their room.
  setFixedHeight(horizontalHeader()->height() + 3 * verticalHeader()->defaultSectionSize() +
                 2 * frameWidth());
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  connect(&timer_, &QTimer::timeout, this, [this] { Refresh(); });
  timer_.start(period);
}

void RouteFiguresTable::Refresh() {
  const auto rows = ReadRouteRows(stats_);
  setRowCount(static_cast<int>(rows.size()));
  for (int row = 0; row < static_cast<int>(rows.size()); ++row) {
    const RouteRow& figures = rows[static_cast<std::size_t>(row)];
    int column = 0;
    // The order has to follow the column labels given in the constructor.
    for (const std::string* text : {&figures.protocol, &figures.proxied, &figures.proxied_kib,
                                    &figures.direct, &figures.direct_kib, &figures.rejected}) {
      SetCell(*this, row, column++, *text);
    }
  }
}

}  // namespace halyard
