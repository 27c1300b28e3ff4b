#pragma once

#include "proxy/tunnel_session.h"
#include "tunnel/session_client.h"

namespace halyard {

// The login session as the local listeners and relays see it. The SessionClient must outlive
// it and every listener given it.
class SessionTunnel final : public TunnelSession {
 public:
  explicit SessionTunnel(const SessionClient& session) : session_(session) {}

  std::uint16_t MaxConnections() const override { return session_.MaxConnections(); }
  std::uint32_t ServerIp() const override { return session_.ServerIp(); }
  std::uint16_t ServerPort() const override { return session_.ServerPort(); }
  SessionId Id() const override { return session_.Ticket().session_id; }
  SessionCookie Cookie() const override { return session_.Ticket().session_cookie; }
  bool SessionEnding(const RelayTarget& target, std::chrono::milliseconds wait) const override {
    return session_.SessionEnding(SessionTicket{target.session_id, target.session_cookie}, wait);
  }

 private:
  const SessionClient& session_;
};

}  // namespace halyard
