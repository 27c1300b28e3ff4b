/*
 * Sums the live tunnel connections and moves batched byte counts into the shared totals.
 */
#include "proxy/proxy_stats.h"

namespace halyard {

std::uint32_t ProxyStats::LiveConnections() const {
  return http_connections.load(std::memory_order_relaxed) +
         tcp_connections.load(std::memory_order_relaxed) +
         udp_associations.load(std::memory_order_relaxed);
}

ProxyStats& GlobalProxyStats() {
  static ProxyStats stats;
  return stats;
}

void ByteTally::Add(std::size_t count) {
  pending_ += count;
  if (connection_ != nullptr) connection_->fetch_add(count, std::memory_order_relaxed);
  // Pass does the counting, but only an Add publishes, so bytes stay pending until then or until
  // the destructor.
  if (passes_ >= passes_per_update_) {
    Publish();
    passes_ = 0;
  }
}

void ByteTally::Publish() {
  if (pending_ != 0) total_.fetch_add(pending_, std::memory_order_relaxed);
  // Cleared so that the destructor's Publish cannot count the same bytes twice.
  pending_ = 0;
}

}  // namespace halyard
