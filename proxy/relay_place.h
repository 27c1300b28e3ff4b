#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

#include "proxy/connection_places.h"
#include "proxy/stop_signal.h"

namespace halyard {

// One connection's place in the account's count, for its relay to the proxy server. The
// connection waits for it at most the relay place wait in all, however often the proxy
// server sends it back into the wait.
class RelayPlace {
 public:
  RelayPlace(std::atomic<std::uint32_t>& counter, std::uint16_t limit, const StopSignal& stop,
             ConnectionPlaces& places = GlobalConnectionPlaces());

  // Waits for a place; false when the wait ran out or the listener stopped.
  bool Take();
  // The proxy server refused the relay for the account's limit: the place goes back and the
  // connection waits again, first in line, until the server has surely let one go.
  bool TakeAfterRefusal();
  // True when every place of the limit is taken, this one's included.
  bool AtLimit() const { return places_.Full(limit_); }
  void GiveBack() { place_.reset(); }

 private:
  bool Wait(bool after_refusal);

  ConnectionPlaces& places_;
  std::atomic<std::uint32_t>& counter_;
  std::uint16_t limit_;
  const StopSignal& stop_;
  ConnectionPlaces::Clock::time_point deadline_;
  std::chrono::milliseconds pause_;
  std::optional<ConnectionPlaces::Place> place_;
};

// Before a relay's place goes back: waits, at most `wait`, until the proxy server has ended
// the tunnel connection `fd` (its end, or a reset), reading and dropping what still comes.
// The server gives its place back before it ends the connection, so once this returns true
// the two counts agree. This side's sending is shut down first, so that the server ends too.
bool AwaitTunnelEnd(int fd, std::chrono::milliseconds wait);
// How long a connection waits for the server's end before its place goes back regardless (a
// refusal for the limit that this may bring is waited out again).
inline constexpr std::chrono::milliseconds kTunnelEndWait{2000};

}  // namespace halyard
