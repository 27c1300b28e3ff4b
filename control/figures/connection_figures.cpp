/*
 * Turns connection counts, byte totals and speeds into the texts of the connection list. Rebuild
 * decides which rows exist; Refresh and RefreshSpeeds then overwrite cells in those rows and pick
 * the figures by the row's protocol text. rows_ and row_speeds_ are matched by index, so Rebuild
 * fills both together. It leaves the counts alone, so they keep their last texts until a Refresh
 * within the limit.
 */
#include "control/figures/connection_figures.h"

#include <cstdio>
#include <utility>

#include "control/figures/speed_meter.h"
#include "control/figures/speed_text.h"
#include "proxy/proxy_stats.h"

namespace halyard {

namespace {

// Both the text shown and the key ProtocolOf matches on: a row built with any other text would get
// no figures.
constexpr const char* kHttp = "HTTP";
constexpr const char* kSocksTcp = "socks5 TCP";
constexpr const char* kSocksUdp = "socks5 UDP";

ConnectionRow EmptyRow(const char* number, const char* protocol, std::int32_t port) {
  return ConnectionRow{number, protocol, std::to_string(port), "0.00", "0.00"};
}

enum class RowProtocol { kHttpRow, kSocksTcpRow, kSocksUdpRow, kOther };

RowProtocol ProtocolOf(const ConnectionRow& row) {
  if (row.protocol == kHttp) return RowProtocol::kHttpRow;
  if (row.protocol == kSocksTcp) return RowProtocol::kSocksTcpRow;
  if (row.protocol == kSocksUdp) return RowProtocol::kSocksUdpRow;
  return RowProtocol::kOther;
}

}  // namespace

ProxyCounters ReadProxyCounters(const ProxyStats& stats) {
  constexpr auto kRelaxed = std::memory_order_relaxed;
  // Filled by position, so the loads must keep the field order of ProxyCounters; swapping two of
  // the same type would still compile.
  return ProxyCounters{
      stats.http_connections.load(kRelaxed),    stats.tcp_connections.load(kRelaxed),
      stats.udp_associations.load(kRelaxed),    stats.http_bytes_sent.load(kRelaxed),
      stats.http_bytes_received.load(kRelaxed), stats.tcp_bytes_sent.load(kRelaxed),
      stats.tcp_bytes_received.load(kRelaxed),  stats.udp_bytes_sent.load(kRelaxed),
      stats.udp_bytes_received.load(kRelaxed)};
}

std::string KibText(std::uint64_t bytes) {
  // Room to spare: the largest total gives "18014398509481984.00", 20 characters. 1536 bytes give
  // "1.50".
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", static_cast<double>(bytes) / 1024.0);
  return text;
}

void ConnectionFigures::Rebuild(std::int32_t local_http_port, std::int32_t local_socks_port) {
  rows_.clear();
  row_speeds_.clear();
  if (local_http_port > 0) rows_.push_back(EmptyRow("1", kHttp, local_http_port));
  // One SOCKS port gives two rows. The numbers are fixed, so with HTTP off the list starts at "2".
  if (local_socks_port > 0) {
    rows_.push_back(EmptyRow("2", kSocksTcp, local_socks_port));
    rows_.push_back(EmptyRow("3", kSocksUdp, local_socks_port));
  }
  const std::string idle = SpeedText(0);
  row_speeds_.assign(rows_.size(), RowSpeeds{idle, idle});
}

void ConnectionFigures::Refresh(const ProxyCounters& counters, std::uint16_t max_connections) {
  for (ConnectionRow& row : rows_) {
    std::pair<std::uint64_t, std::uint64_t> totals;
    switch (ProtocolOf(row)) {
      case RowProtocol::kHttpRow:
        totals = {counters.http_bytes_sent, counters.http_bytes_received};
        break;
      case RowProtocol::kSocksTcpRow:
        totals = {counters.tcp_bytes_sent, counters.tcp_bytes_received};
        break;
      case RowProtocol::kSocksUdpRow:
        totals = {counters.udp_bytes_sent, counters.udp_bytes_received};
        break;
      case RowProtocol::kOther:
        // Moves on to the next row, leaving this one's cells as they are.
        continue;
    }
    row.sent_kib = KibText(totals.first);
    row.received_kib = KibText(totals.second);
  }

  // Summed wide, so three large counts cannot wrap below the limit.
  const std::uint64_t total = std::uint64_t{counters.http_connections} + counters.tcp_connections +
                              counters.udp_associations;
  // The byte cells are already written by now; only the counts are held back. With a limit of 100,
  // counts of 60, 30 and 11 (101) keep the old texts; with a limit of 0 only a sum of 0 gets
  // through.
  if (total > max_connections) return;
  counts_ = ConnectionCounts{std::to_string(total), std::to_string(counters.http_connections),
                             std::to_string(counters.tcp_connections),
                             std::to_string(counters.udp_associations)};
}

void ConnectionFigures::RefreshSpeeds(const SpeedFigures& speeds) {
  for (std::size_t index = 0; index < rows_.size() && index < row_speeds_.size(); ++index) {
    const Speed* speed = nullptr;
    switch (ProtocolOf(rows_[index])) {
      case RowProtocol::kHttpRow:
        speed = &speeds.http;
        break;
      case RowProtocol::kSocksTcpRow:
        speed = &speeds.tcp;
        break;
      case RowProtocol::kSocksUdpRow:
        speed = &speeds.udp;
        break;
      case RowProtocol::kOther:
        continue;
    }
    row_speeds_[index] = RowSpeeds{SpeedText(speed->upload), SpeedText(speed->download)};
  }
}

}  // namespace halyard
