#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace halyard {

// The live counts and byte totals the connection page shows, as read at one refresh.
struct ProxyCounters {
  std::uint32_t http_connections = 0;
  std::uint32_t tcp_connections = 0;
  std::uint32_t udp_associations = 0;
  std::uint64_t http_bytes_sent = 0;
  std::uint64_t http_bytes_received = 0;
  std::uint64_t tcp_bytes_sent = 0;
  std::uint64_t tcp_bytes_received = 0;
  std::uint64_t udp_bytes_sent = 0;
  std::uint64_t udp_bytes_received = 0;
};

struct ProxyStats;
// The shared counters as they are at this moment (each read on its own, without locks).
ProxyCounters ReadProxyCounters(const ProxyStats& stats);

// One row of the connection list, as its five cells show it.
struct ConnectionRow {
  std::string number;
  std::string protocol;  // "HTTP", "socks5 TCP" or "socks5 UDP"
  std::string local_port;
  std::string sent_kib;
  std::string received_kib;

  bool operator==(const ConnectionRow&) const = default;
};

// The four connection counts above the list; empty until the first refresh within the limit.
struct ConnectionCounts {
  std::string total;
  std::string http;
  std::string tcp;
  std::string udp;

  bool operator==(const ConnectionCounts&) const = default;
};

// The speeds one row shows, as texts ("12.3 KB/s").
struct RowSpeeds {
  std::string upload;
  std::string download;

  bool operator==(const RowSpeeds&) const = default;
};

struct SpeedFigures;

// A byte total in KiB as the page writes it: "%.2f" of the quotient, in double precision so
// that totals past 4 GiB still read right to the hundredth.
std::string KibText(std::uint64_t bytes);

// What the connection page shows, as texts, without any widget.
class ConnectionFigures {
 public:
  // The rows for the configured ports (a port above 0 is on), figures "0.00": HTTP first,
  // then socks5 TCP and socks5 UDP.
  void Rebuild(std::int32_t local_http_port, std::int32_t local_socks_port);

  // Writes the byte totals into the rows; writes the counts only while their sum is within
  // the account's connection limit (0 while no session is up), else the old counts stay.
  void Refresh(const ProxyCounters& counters, std::uint16_t max_connections);
  // Writes each row's protocol speeds (upload is towards the proxy server, as "sent").
  void RefreshSpeeds(const SpeedFigures& speeds);

  const std::vector<ConnectionRow>& rows() const { return rows_; }
  const ConnectionCounts& counts() const { return counts_; }
  // One entry per row, "0 B/s" until the first speeds.
  const std::vector<RowSpeeds>& row_speeds() const { return row_speeds_; }

 private:
  std::vector<ConnectionRow> rows_;
  std::vector<RowSpeeds> row_speeds_;
  ConnectionCounts counts_;
};

}  // namespace halyard
