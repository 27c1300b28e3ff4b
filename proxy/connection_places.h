#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

#include "proxy/stop_signal.h"

namespace halyard {

// The account's connection count on the client: one place per relay to the proxy server, of
// every port. A connection takes its place when it is about to open its relay and gives it
// back once the relay's tunnel connection has ended; with no place free it waits, first come
// first served. Thread-safe; one instance per process (GlobalConnectionPlaces).
class ConnectionPlaces {
 public:
  using Clock = std::chrono::steady_clock;

  // One place; counted in its port's counter too (http_connections, tcp_connections or
  // udp_associations) while it is held. Given back when destroyed.
  class Place {
   public:
    Place(Place&& other) noexcept;
    Place& operator=(Place&& other) noexcept;
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;
    ~Place() { GiveBack(); }
    void GiveBack();

   private:
    friend class ConnectionPlaces;
    Place(ConnectionPlaces* places, std::atomic<std::uint32_t>* counter)
        : places_(places), counter_(counter) {}
    ConnectionPlaces* places_ = nullptr;
    std::atomic<std::uint32_t>* counter_ = nullptr;
  };

  struct Request {
    std::atomic<std::uint32_t>* counter = nullptr;  // the port's live count
    std::uint16_t limit = 0;                        // the account's max_connections
    Clock::time_point deadline;                     // the longest a connection waits
    const StopSignal* stop = nullptr;               // ends the wait when set
    // A relay that the proxy server refused for its limit: the server has not yet seen a
    // place given back that the client has. It waits (at the head of the queue) until another
    // place is given back here, or until `pause_until`.
    bool after_refusal = false;
    Clock::time_point pause_until{};
  };

  // A place, or nothing when the deadline passed or the stop was set first.
  std::optional<Place> Take(const Request& request);
  // Wakes every waiter to look at its stop signal again.
  void WakeAll();

  std::uint32_t Taken() const;
  // Connections waiting for a place.
  std::size_t Waiting() const;
  // True when every place of `limit` is taken.
  bool Full(std::uint16_t limit) const { return Taken() >= limit; }

 private:
  void Release(std::atomic<std::uint32_t>* counter);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::uint64_t> queue_;  // the waiters' tickets, oldest first
  std::uint64_t next_ticket_ = 0;
  std::uint64_t given_back_ = 0;  // places given back so far
  std::uint32_t taken_ = 0;
};

ConnectionPlaces& GlobalConnectionPlaces();

}  // namespace halyard
