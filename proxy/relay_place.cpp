/*
 * Holds one connection's claim on the account's relay places, and waits for the server's end of a
 * tunnel before a place is returned. The waits of Take and TakeAfterRefusal share the deadline
 * fixed in the constructor, so repeated refusals cannot extend it.
 */
#include "proxy/relay_place.h"

#include <sys/socket.h>

#include <algorithm>
#include <array>

#include "platform/net.h"
#include "tunnel/socket_helper.h"
#include "tunnel/timings.h"

namespace halyard {

namespace {
// The first pause after a refusal, doubled after each one up to the longest: long enough for
// the server to see a relay's end that the client has seen already.
constexpr std::chrono::milliseconds kFirstRefusalPause{50};
constexpr std::chrono::milliseconds kLongestRefusalPause{1000};
}  // namespace

RelayPlace::RelayPlace(std::atomic<std::uint32_t>& counter, std::uint16_t limit,
                       const StopSignal& stop, ConnectionPlaces& places)
    : places_(places),
      counter_(counter),
      limit_(limit),
      stop_(stop),
      deadline_(ConnectionPlaces::Clock::now() + CurrentTimings().relay_place_wait),
      pause_(kFirstRefusalPause) {}

bool RelayPlace::Take() { return Wait(/*after_refusal=*/false); }

bool RelayPlace::TakeAfterRefusal() {
  // The old place goes back first; otherwise this connection would count against the limit it is
  // waiting on.
  GiveBack();
  const bool taken = Wait(/*after_refusal=*/true);
  // The pauses run 50, 100, 200, 400, 800 and then 1000 ms.
  pause_ = std::min(pause_ * 2, kLongestRefusalPause);
  return taken;
}

bool RelayPlace::Wait(bool after_refusal) {
  ConnectionPlaces::Request request;
  request.counter = &counter_;
  request.limit = limit_;
  request.deadline = deadline_;
  request.stop = &stop_;
  request.after_refusal = after_refusal;
  request.pause_until = ConnectionPlaces::Clock::now() + pause_;
  place_ = places_.Take(request);
  return place_.has_value();
}

bool AwaitTunnelEnd(int fd, std::chrono::milliseconds wait) {
  if (fd < 0) return true;
  ::shutdown(fd, SHUT_WR);
  const auto until = std::chrono::steady_clock::now() + wait;
  std::array<std::uint8_t, 4096> dropped{};
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    // Dropped bytes do not renew the wait: `until` stays fixed, however much still arrives.
    if (left.count() <= 0) return false;
    if (SocketHelper::WaitReadable(fd, left) != 0) return false;
    // Zero is the server's end and a negative result an error such as a reset; both count as
    // ended.
    if (ReceiveOnce(fd, dropped.data(), dropped.size()) <= 0) return true;
  }
}

}  // namespace halyard
