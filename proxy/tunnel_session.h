#pragma once

#include <chrono>
#include <cstdint>

#include "tunnel/envelope.h"

namespace halyard {

struct RelayTarget;

// What the local proxy service needs from the login session. Every call may come from any
// worker thread at any time, so an implementation must be thread-safe.
class TunnelSession {
 public:
  virtual ~TunnelSession() = default;
  // The account's limit of simultaneous connections; 0 while no session is up.
  virtual std::uint16_t MaxConnections() const = 0;
  // The proxy server of the session: address in network order, port in host order.
  virtual std::uint32_t ServerIp() const = 0;
  virtual std::uint16_t ServerPort() const = 0;
  virtual SessionId Id() const = 0;
  virtual SessionCookie Cookie() const = 0;
  // True when the session `target` was taken from has ended or is ending (its control
  // connection polled for up to `wait`, never read from). A relay asks this when the server
  // ends a tunnel connection: the same service ending the session means a cut, not an end.
  virtual bool SessionEnding(const RelayTarget& target, std::chrono::milliseconds wait) const = 0;
};

// The session values one connection relays with, taken when it is accepted.
struct RelayTarget {
  std::uint32_t server_ip = 0;
  std::uint16_t server_port = 0;
  SessionId session_id{};
  SessionCookie session_cookie{};

  static RelayTarget From(const TunnelSession& session) {
    return RelayTarget{session.ServerIp(), session.ServerPort(), session.Id(), session.Cookie()};
  }
};

}  // namespace halyard
