#pragma once

#include <atomic>
#include <cstdint>

namespace halyard {

// The payload bytes a session's relays carried, either way: the relays add to it as they go,
// the operator's `sessions` reads it. Lock-free.
struct RelayTraffic {
  std::atomic<std::uint64_t> from_client{0};  // to the destinations
  std::atomic<std::uint64_t> to_client{0};    // from the destinations

  void AddFromClient(std::uint64_t bytes) {
    from_client.fetch_add(bytes, std::memory_order_relaxed);
  }
  void AddToClient(std::uint64_t bytes) { to_client.fetch_add(bytes, std::memory_order_relaxed); }
};

}  // namespace halyard
