#pragma once

#include <QObject>
#include <QTableWidget>
#include <chrono>
#include <cstdint>
#include <vector>

#include "control/probes/latency_probe.h"
#include "settings/server_entry.h"

namespace halyard {

// The server list's latency and address columns: the time a TCP connect to each server takes,
// and its address and port, measured in the background a few at a time ("超时" when it
// does not answer). A click on any header sorts the list by that column (the latency fastest
// first, the number as a number), and back again on the next click on it.
class ServerLatencyColumn final : public QObject {
 public:
  static constexpr int kLatencyWidth = 72;
  static constexpr int kAddressWidth = 120;
  static constexpr int kDescriptionWidth = 110;  // the written last column, narrowed

  explicit ServerLatencyColumn(
      QTableWidget& list, std::chrono::milliseconds deadline = LatencyProber::kDefaultDeadline);
  ~ServerLatencyColumn() override;

  // Fills the two columns of the rows the list was just given, row r showing the server
  // `servers[servers.size() - 1 - r]` (the list shows the file's order reversed), and starts
  // measuring them; a run still going is dropped.
  void Measure(const std::vector<ServerEntry>& servers);
  // Sorts the rows by latency: measured ones by their time, then no answer, then refused,
  // then those still being measured.
  void SortByLatency(Qt::SortOrder order);
  void SortBy(int column, Qt::SortOrder order);

  int address_column() const { return address_column_; }
  int latency_column() const { return latency_column_; }

 private:
  void AddColumns();
  void Show(std::uint64_t run, std::size_t index, const ProbeResult& result);

  QTableWidget& list_;
  int address_column_ = -1;
  int latency_column_ = -1;
  int sorted_column_ = -1;
  Qt::SortOrder order_ = Qt::AscendingOrder;
  std::uint64_t run_ = 0;
  LatencyProber prober_;  // last: its workers end before the rest goes
};

}  // namespace halyard
