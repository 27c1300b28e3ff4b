#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

#include "server/relays/relay_settings.h"
#include "server/sessions/session_table.h"

namespace halyard {

// Why a relay ended.
enum class RelayEnd {
  kClientClosed,       // the client closed (or the server's stop shut its connection)
  kDestinationClosed,  // the destination closed and everything it sent reached the client
  kIdle,               // nothing moved either way for the idle time
  kSessionEnded,       // the session the relay belongs to is over
  kDestinationReset,   // the destination's connection broke: passed on as a reset
  kFailed,             // a send or receive failed, or the client broke the packet layout
};

// Keeps a relay to its limits: it ends when nothing moved for the idle time, and when its
// session has ended (so that a logged-out account's relays neither run on nor escape its
// max_connections).
class RelayWatch {
 public:
  RelayWatch(const SessionTable& sessions, const SessionKey& key, const RelayTimings& timings);

  // Something moved.
  void Touch() { last_activity_ = Clock::now(); }
  // One side has ended: from now on the half-close time is the idle limit.
  void HalfClosed() { idle_ = timings_.half_close_idle; }
  // Runs `action` once, just before the relay's end goes to a client that may still send:
  // the relay gives its place in the account's limit back then, since the client counts it
  // free once it has read that end.
  void OnEndToClient(std::function<void()> action) { end_to_client_ = std::move(action); }
  void EndingToClient() {
    if (end_to_client_) std::exchange(end_to_client_, nullptr)();
  }
  // How long a wait may last before Check() is due again, in milliseconds for poll().
  int WaitMilliseconds() const;
  // The reason to end the relay now, if there is one.
  std::optional<RelayEnd> Check();

 private:
  using Clock = std::chrono::steady_clock;

  const SessionTable& sessions_;
  SessionKey key_;
  RelayTimings timings_;
  std::chrono::milliseconds idle_;
  Clock::time_point last_activity_;
  Clock::time_point next_session_check_;
  std::function<void()> end_to_client_;
};

}  // namespace halyard
