/*
 * Adds latency and address columns to a table of servers and fills them from background TCP
 * probes. Measure writes placeholder cells, then starts the prober; each result is queued from a
 * worker thread to this object's thread, where Show puts it in the matching row. Rows may be
 * sorted while probes run, so a latency cell carries the index of its server and is found by that,
 * not by its position. A run number, raised by each Measure, keeps results of an earlier run out
 * of the new rows.
 */
#include "ui/server_latency_column.h"

#include <QHeaderView>
#include <QMetaObject>
#include <algorithm>
#include <limits>
#include <memory>

#include "control/probes/server_latency.h"
#include "platform/net.h"

namespace halyard {

namespace {

constexpr int kIndexRole = Qt::UserRole + 1;  // the server's place in the measured list
constexpr int kRankRole = Qt::UserRole + 2;   // the sort key

// These ranks sit at the top of the range so that real times sort before them: 35 ms, then no
// answer, then refused, then pending. Descending order reverses this and puts pending rows first.
constexpr qint64 kNoAnswerRank = std::numeric_limits<qint64>::max() - 2;
constexpr qint64 kRefusedRank = std::numeric_limits<qint64>::max() - 1;
constexpr qint64 kPendingRank = std::numeric_limits<qint64>::max();

// A latency cell that sorts by its rank instead of its text.
class LatencyItem final : public QTableWidgetItem {
 public:
  using QTableWidgetItem::QTableWidgetItem;
  // Comparing the text would place "100" before "35"; the rank compares as a number.
  bool operator<(const QTableWidgetItem& other) const override {
    return data(kRankRole).toLongLong() < other.data(kRankRole).toLongLong();
  }
};

qint64 RankOf(const ProbeResult& result) {
  switch (result.outcome) {
    case ProbeOutcome::kConnected:
      return result.elapsed.count();
    case ProbeOutcome::kTimedOut:
      return kNoAnswerRank;
    case ProbeOutcome::kFailed:
      return kRefusedRank;
    // Show drops cancelled results before asking for a rank; the pending rank keeps the function
    // total.
    case ProbeOutcome::kCancelled:
      break;
  }
  return kPendingRank;
}

void SetReadOnlyItem(QTableWidget& list, int row, int column,
                     std::unique_ptr<QTableWidgetItem> item) {
  // Leaving out Qt::ItemIsEditable is what stops the user typing over a measured value.
  item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
  list.setItem(row, column, item.release());  // the list owns its items
}

}  // namespace

ServerLatencyColumn::ServerLatencyColumn(QTableWidget& list, std::chrono::milliseconds deadline)
    : list_(list), prober_(LatencyProber::kDefaultWorkers, deadline) {
  connect(list_.horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int column) {
    // A new column sorts ascending first; the same one again turns the order round.
    const bool again = column == sorted_column_ && order_ == Qt::AscendingOrder;
    SortBy(column, again ? Qt::DescendingOrder : Qt::AscendingOrder);
  });
}

ServerLatencyColumn::~ServerLatencyColumn() { prober_.Cancel(); }

void ServerLatencyColumn::AddColumns() {
  // The columns are added once; later runs reuse them along with any widths the user has set
  // since.
  if (latency_column_ >= 0) return;
  // The latency goes right after the written columns, with the last of them narrowed so it
  // stays in view; the address follows behind the scroll bar.
  const int description_column = list_.columnCount() - 1;
  // With three written columns the latency becomes column 3, the address column 4 and the count 5.
  latency_column_ = description_column + 1;
  address_column_ = latency_column_ + 1;
  list_.setColumnCount(address_column_ + 1);
  list_.setHorizontalHeaderItem(latency_column_, new QTableWidgetItem(QString::fromUtf8("延迟")));
  list_.setHorizontalHeaderItem(address_column_, new QTableWidgetItem(QString::fromUtf8("地址")));
  for (int column : {latency_column_, address_column_}) {
    list_.horizontalHeaderItem(column)->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  }
  // Narrows only: a width of 195 becomes 110, while one of 80 stays. A list without columns has
  // nothing to narrow.
  if (description_column >= 0) {
    list_.setColumnWidth(description_column,
                         std::min(list_.columnWidth(description_column), kDescriptionWidth));
  }
  list_.setColumnWidth(latency_column_, kLatencyWidth);
  list_.setColumnWidth(address_column_, kAddressWidth);
  list_.horizontalHeader()->setSectionsClickable(true);
}

void ServerLatencyColumn::Measure(const std::vector<ServerEntry>& servers) {
  AddColumns();
  const std::uint64_t run = ++run_;
  const int rows = std::min<int>(list_.rowCount(), static_cast<int>(servers.size()));
  for (int row = 0; row < rows; ++row) {
    // Row 0 shows the last server: with three servers, rows 0, 1, 2 get indexes 2, 1, 0.
    const std::size_t index = servers.size() - 1 - static_cast<std::size_t>(row);
    const ServerEntry& server = servers[index];
    SetReadOnlyItem(list_, row, address_column_,
                    std::make_unique<QTableWidgetItem>(QString::fromStdString(
                        Ipv4ToText(server.ip) + ':' + std::to_string(server.ports[0]))));
    auto latency = std::make_unique<LatencyItem>(QString::fromUtf8("测量中"));
    latency->setData(kIndexRole, static_cast<qulonglong>(index));
    latency->setData(kRankRole, kPendingRank);
    SetReadOnlyItem(list_, row, latency_column_, std::move(latency));
  }
  list_.horizontalHeader()->setSortIndicatorShown(false);
  // The fresh rows are in file order again, so the next click on any header counts as a first
  // click and sorts ascending.
  sorted_column_ = -1;
  // Results come on the prober's threads; the list is only touched here, on the window's.
  prober_.Start(LatencyTargets(servers), [this, run](std::size_t index, const ProbeResult& r) {
    // The result is captured by copy because the queued call runs after this callback has
    // returned.
    QMetaObject::invokeMethod(
        this, [this, run, index, r] { Show(run, index, r); }, Qt::QueuedConnection);
  });
}

void ServerLatencyColumn::Show(std::uint64_t run, std::size_t index, const ProbeResult& result) {
  if (run != run_ || result.outcome == ProbeOutcome::kCancelled) return;
  for (int row = 0; row < list_.rowCount(); ++row) {
    QTableWidgetItem* item = list_.item(row, latency_column_);
    // Rows beyond the measured servers may have no latency item.
    if (item == nullptr || item->data(kIndexRole).toULongLong() != index) continue;
    // Only the cell changes; the row keeps its place until the next sort.
    item->setData(kRankRole, RankOf(result));
    item->setText(QString::fromStdString(LatencyText(result)));
    return;
  }
}

void ServerLatencyColumn::SortByLatency(Qt::SortOrder order) {
  if (latency_column_ >= 0) SortBy(latency_column_, order);
}

void ServerLatencyColumn::SortBy(int column, Qt::SortOrder order) {
  if (column < 0 || column >= list_.columnCount()) return;
  sorted_column_ = column;
  order_ = order;
  list_.sortItems(column, order);
  list_.horizontalHeader()->setSortIndicatorShown(true);
  list_.horizontalHeader()->setSortIndicator(column, order);
}

}  // namespace halyard
