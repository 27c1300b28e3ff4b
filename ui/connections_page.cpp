/*
 * Shows live connection counts, a table with a row per local proxy protocol, and transfer speeds,
 * all read from shared proxy counters. Two timers drive it: one brings byte totals and counts
 * through Refresh, the other speeds through SampleSpeeds. Both pass the counters on and take
 * ready-made texts back from figures_ for the table. RebuildRows sets up the rows for a pair of
 * ports; ShowFigures fits the table to the rows figures_ holds, while SampleSpeeds only writes
 * into rows already there.
 */
#include "ui/connections_page.h"

#include <QHeaderView>
#include <array>
#include <memory>
#include <utility>

#include "control/figures/speed_text.h"
#include "proxy/proxy_stats.h"
#include "ui/dialog_units.h"
#include "ui/enter_key_filter.h"
#include "ui/report_list.h"
#include "ui/route_figures_table.h"

namespace halyard {

namespace {

constexpr int kListFontHeight = 14;
// One width per column, in the order of the headings given to SetupReportList below; a heading
// added there needs a width here.
constexpr std::array<int, 7> kColumnWidths{40, 70, 70, 90, 90, 80, 80};
// Zero-based places of the two speed headings in that same list. SampleSpeeds and ShowFigures both
// write by them, so moving a heading means changing these.
constexpr int kUploadColumn = 5;
constexpr int kDownloadColumn = 6;

// A count reads as a figure: bold, selectable, not an edit box.
void SetupCount(QLabel& count, const char* name) {
  count.setObjectName(QLatin1String(name));
  count.setTextInteractionFlags(Qt::TextSelectableByMouse);
  QFont bold = count.font();
  bold.setBold(true);
  count.setFont(bold);
  // Measured after the bold font is set, so that five bold digits fit and the counts beside it do
  // not shift as a number grows to that length.
  count.setMinimumWidth(count.fontMetrics().horizontalAdvance(QStringLiteral("00000")));
}

}  // namespace

// The labels, list and graph are members as well as Qt children of the page. Members are destroyed
// before the QWidget base, so they have left the page by the time the base deletes its remaining
// children.
ConnectionsPage::ConnectionsPage(const ProxyStats& stats,
                                 std::function<std::uint16_t()> connection_limit, QWidget* parent,
                                 SpeedMeter::Clock clock)
    : QWidget(parent),
      stats_(stats),
      connection_limit_(std::move(connection_limit)),
      total_label_(QString::fromUtf8("总连接数"), this),
      total_(this),
      http_label_(QString::fromUtf8("HTTP连接数"), this),
      http_(this),
      tcp_label_(QString::fromUtf8("TCP连接数"), this),
      tcp_(this),
      udp_label_(QString::fromUtf8("UDP连接数"), this),
      udp_(this),
      list_(this),
      total_speed_(this),
      graph_(this),
      layout_(this),
      meter_(std::move(clock)) {
  setObjectName(QStringLiteral("connectionsPage"));
  setFont(DialogFont(8));
  const DialogUnits units(font());
  SetupCount(total_, "totalCount");
  SetupCount(http_, "httpCount");
  SetupCount(tcp_, "tcpCount");
  SetupCount(udp_, "udpCount");
  for (auto [label, count] : {std::pair{&total_label_, &total_}, std::pair{&http_label_, &http_},
                              std::pair{&tcp_label_, &tcp_}, std::pair{&udp_label_, &udp_}}) {
    label->setText(label->text() + QLatin1Char(':'));
    counts_layout_.addWidget(label);
    counts_layout_.addWidget(count);
    counts_layout_.addSpacing(units.X(6));
  }
  counts_layout_.addStretch(1);
  layout_.setContentsMargins(units.X(3), units.Y(4), units.X(3), units.Y(3));
  layout_.addLayout(&counts_layout_);
  // The list needs room for its three rows only; the speeds and their graph go below it.
  layout_.addWidget(&list_, 1);
  layout_.addWidget(new RouteFiguresTable(stats_, kRefreshPeriod, this));  // owned by the page
  layout_.addWidget(&total_speed_);
  layout_.addWidget(&graph_);
  graph_.setMinimumHeight(units.Y(29));

  list_.setObjectName(QStringLiteral("connectionList"));
  SetupReportList(
      list_, PixelFont(kListFontHeight), 4,
      {QString::fromUtf8("序号"), QString::fromUtf8("协议类型"), QString::fromUtf8("本地端口"),
       QString::fromUtf8("发送总数(kb)"), QString::fromUtf8("接收总数(kb)"),
       QString::fromUtf8("上传速度"), QString::fromUtf8("下载速度")},
      std::vector<int>(kColumnWidths.begin(), kColumnWidths.end()));
  FitColumnsToContent(list_);
  // Header, three rows, and the frame's upper and lower edge: a 24 pixel header, 20 pixel rows and
  // a 1 pixel frame give 24 + 60 + 2 = 86.
  list_.setMinimumHeight(list_.horizontalHeader()->height() +
                         3 * list_.verticalHeader()->defaultSectionSize() + 2 * list_.frameWidth());
  SwallowEnterKey(*this);

  total_speed_.setObjectName(QStringLiteral("totalSpeedLabel"));

  connect(&refresh_timer_, &QTimer::timeout, this, [this] { Refresh(); });
  refresh_timer_.start(kRefreshPeriod);
  // No listener can be set during construction, so this first sample reaches only the page itself.
  SampleSpeeds();  // the speeds of the first second are measured from here
  connect(&speed_timer_, &QTimer::timeout, this, [this] { SampleSpeeds(); });
  speed_timer_.start(kSpeedPeriod);
}

void ConnectionsPage::SampleSpeeds() {
  const SpeedFigures speeds = meter_.Sample(ReadProxyCounters(stats_));
  figures_.RefreshSpeeds(speeds);
  const std::vector<RowSpeeds>& shown = figures_.row_speeds();
  for (std::size_t index = 0; index < shown.size(); ++index) {
    // The row count is left to ShowFigures, so there may be more speeds than table rows here; the
    // surplus is skipped.
    if (static_cast<int>(index) >= list_.rowCount()) break;
    SetCell(list_, static_cast<int>(index), kUploadColumn, shown[index].upload);
    SetCell(list_, static_cast<int>(index), kDownloadColumn, shown[index].download);
  }
  total_speed_.setText(QString::fromStdString("总速度:  " + SpeedTipLine(speeds.total)));
  graph_.AddSample(speeds.total);
  // Called last, when the page already shows the same sample. Calling an empty std::function would
  // throw, hence the test.
  if (speed_listener_) speed_listener_(speeds);
}

void ConnectionsPage::SetSpeedListener(std::function<void(const SpeedFigures&)> listener) {
  speed_listener_ = std::move(listener);
}

// The old cells are dropped before ShowFigures fills in new ones, so nothing from the previous
// ports stays in the table.
void ConnectionsPage::RebuildRows(std::int32_t local_http_port, std::int32_t local_socks_port) {
  figures_.Rebuild(local_http_port, local_socks_port);
  list_.clearContents();
  list_.setRowCount(0);
  ShowFigures();
  FitColumnsToContent(list_);  // the protocol names are wider than their header
}

void ConnectionsPage::Refresh() {
  // Without a limit function the limit is 0, the same value as while no session is up.
  figures_.Refresh(ReadProxyCounters(stats_), connection_limit_ ? connection_limit_() : 0);
  ShowFigures();
}

void ConnectionsPage::ShowFigures() {
  const std::vector<ConnectionRow>& rows = figures_.rows();
  list_.setRowCount(static_cast<int>(rows.size()));
  for (std::size_t index = 0; index < rows.size(); ++index) {
    const ConnectionRow& row = rows[index];
    const int at = static_cast<int>(index);
    SetCell(list_, at, 0, row.number);
    SetCell(list_, at, 1, row.protocol);
    SetCell(list_, at, 2, row.local_port);
    SetCell(list_, at, 3, row.sent_kib);
    SetCell(list_, at, 4, row.received_kib);
    // Speeds can be fewer than rows; a row without one keeps its speed cells as they are. Writing
    // them here too fills new rows at once instead of at the next speed sample.
    if (index < figures_.row_speeds().size()) {
      SetCell(list_, at, kUploadColumn, figures_.row_speeds()[index].upload);
      SetCell(list_, at, kDownloadColumn, figures_.row_speeds()[index].download);
    }
  }
  const ConnectionCounts& counts = figures_.counts();
  if (counts.total.empty()) return;  // nothing within the limit yet: the figures stay as they are
  total_.setText(QString::fromStdString(counts.total));
  http_.setText(QString::fromStdString(counts.http));
  tcp_.setText(QString::fromStdString(counts.tcp));
  udp_.setText(QString::fromStdString(counts.udp));
}

}  // namespace halyard
