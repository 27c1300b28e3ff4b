#pragma once

#include "control/state/service_ports.h"
#include "tunnel/session_client.h"

namespace halyard {

// Service control's SessionPort on the real SessionClient, which must outlive it.
class SessionClientPort final : public SessionPort {
 public:
  explicit SessionClientPort(SessionClient& session) : session_(session) {}

  bool IsIdle() const override { return session_.IsIdle(); }
  void Configure(std::uint32_t server_ip, std::uint16_t server_port, EventTarget* owner,
                 const std::string& user_name, const std::string& password_md5,
                 const std::string& server_name) override {
    session_.Configure(server_ip, server_port, owner, user_name, password_md5, server_name);
  }
  bool Start() override { return session_.Start(); }
  bool CancelLogin() override { return session_.CancelLogin(); }
  // A logout still running covers this one too.
  void Logout() override { session_.Logout(); }
  // A listener refused because its session has already ended is stopped by the session; the
  // SessionLost event of that end follows.
  void AddRunningListener(RunningListener& listener) override {
    session_.AddRunningListener(&listener);
  }
  bool CheckSession() override { return session_.CheckSession(); }
  bool EndedByCheck() const override { return session_.EndedByCheck(); }

 private:
  SessionClient& session_;
};

}  // namespace halyard
