#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "server/pending_gate.h"

namespace halyard {

// Counts one connection among the port's connections for as long as it is held.
class PortConnectionCount {
 public:
  PortConnectionCount() = default;
  explicit PortConnectionCount(std::shared_ptr<std::atomic<std::size_t>> open)
      : open_(std::move(open)) {
    open_->fetch_add(1, std::memory_order_relaxed);
  }
  PortConnectionCount(PortConnectionCount&& other) noexcept = default;
  PortConnectionCount& operator=(PortConnectionCount&& other) noexcept {
    Release();
    open_ = std::move(other.open_);
    return *this;
  }
  PortConnectionCount(const PortConnectionCount&) = delete;
  PortConnectionCount& operator=(const PortConnectionCount&) = delete;
  ~PortConnectionCount() { Release(); }

 private:
  void Release() {
    if (open_) open_->fetch_sub(1, std::memory_order_relaxed);
    open_.reset();
  }

  std::shared_ptr<std::atomic<std::size_t>> open_;
};

// One accepted connection as its handler gets it.
struct AcceptedConnection {
  std::uint32_t peer = 0;  // the peer's IPv4 address, network order
  std::chrono::steady_clock::time_point connected_at;
  // Its place among the connections not yet proved to be clients, when a gate counts them;
  // the handler releases it once the connection has proved itself.
  PendingGate::Ticket pending;
  // Its place among the port's connections, wherever the connection goes on.
  PortConnectionCount counted;
};

}  // namespace halyard
