#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace halyard {

// What one protocol's connections on one route (direct, or refused) have done: the live
// connections, all that were opened, and the payload bytes.
struct RouteFigures {
  std::atomic<std::uint32_t> live{0};
  std::atomic<std::uint64_t> opened{0};
  std::atomic<std::uint64_t> bytes_sent{0};
  std::atomic<std::uint64_t> bytes_received{0};
};

// The live connection counts and byte totals of the local proxy service, shared by every
// connection thread, the accept loops and the statistics page. The byte totals count payload
// only (no tunnel headers) and are never reset; they are 64 bits wide, so they do not wrap.
// The fields without a route are those through the tunnel.
struct ProxyStats {
  std::atomic<std::uint32_t> http_connections{0};
  std::atomic<std::uint32_t> tcp_connections{0};
  std::atomic<std::uint32_t> udp_associations{0};
  std::atomic<std::uint64_t> http_bytes_sent{0};
  std::atomic<std::uint64_t> http_bytes_received{0};
  std::atomic<std::uint64_t> tcp_bytes_sent{0};
  std::atomic<std::uint64_t> tcp_bytes_received{0};
  std::atomic<std::uint64_t> udp_bytes_sent{0};
  std::atomic<std::uint64_t> udp_bytes_received{0};
  // Reached from this machine, without the tunnel (UDP: datagrams, counted in `opened`).
  RouteFigures direct_http;
  RouteFigures direct_tcp;
  RouteFigures direct_udp;
  // Refused by a rule: `opened` counts them (UDP: datagrams).
  std::atomic<std::uint64_t> rejected_http{0};
  std::atomic<std::uint64_t> rejected_tcp{0};
  std::atomic<std::uint64_t> rejected_udp{0};

  // Through the tunnel: http_connections + tcp_connections + udp_associations.
  std::uint32_t LiveConnections() const;
};

// The one instance of the process.
ProxyStats& GlobalProxyStats();

// Counts one live connection in `counter` for as long as it exists.
class ConnectionCount {
 public:
  explicit ConnectionCount(std::atomic<std::uint32_t>& counter) : counter_(counter) {
    counter_.fetch_add(1, std::memory_order_relaxed);
  }
  // A direct connection: live while it exists, and one more opened.
  explicit ConnectionCount(RouteFigures& figures) : ConnectionCount(figures.live) {
    figures.opened.fetch_add(1, std::memory_order_relaxed);
  }
  ~ConnectionCount() { counter_.fetch_sub(1, std::memory_order_relaxed); }
  ConnectionCount(const ConnectionCount&) = delete;
  ConnectionCount& operator=(const ConnectionCount&) = delete;

 private:
  std::atomic<std::uint32_t>& counter_;
};

// One direction's byte count of a relay. The shared total is brought up to date once every
// `passes_per_update` passes, and with whatever is pending when the relay ends. The
// connection's own count (`connection`, its entry in the connection registry; may be null) is
// added to at once: only this thread writes it, so the add is never contended.
class ByteTally {
 public:
  ByteTally(std::atomic<std::uint64_t>& total, int passes_per_update,
            std::atomic<std::uint64_t>* connection = nullptr)
      : total_(total), passes_per_update_(passes_per_update), connection_(connection) {}
  ~ByteTally() { Publish(); }
  ByteTally(const ByteTally&) = delete;
  ByteTally& operator=(const ByteTally&) = delete;

  void Pass() { ++passes_; }
  void Add(std::size_t count);
  void Publish();
  // From now on the bytes count for `connection` (may be null) as well.
  void CountFor(std::atomic<std::uint64_t>* connection) { connection_ = connection; }

 private:
  std::atomic<std::uint64_t>& total_;
  int passes_per_update_;
  std::atomic<std::uint64_t>* connection_;
  int passes_ = 0;
  std::uint64_t pending_ = 0;
};

// Adds `count` bytes to `total` and to the connection's own count, when there is one: for the
// bytes a relay passes on outside its tallies.
inline void CountBytes(std::atomic<std::uint64_t>& total, std::atomic<std::uint64_t>* connection,
                       std::size_t count) {
  total.fetch_add(count, std::memory_order_relaxed);
  if (connection != nullptr) connection->fetch_add(count, std::memory_order_relaxed);
}

}  // namespace halyard
