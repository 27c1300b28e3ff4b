#pragma once

#include <cstdint>
#include <string>

#include "platform/event_target.h"
#include "proxy/service.h"
#include "tunnel/running_listener.h"

namespace halyard {

// What service control needs of a local listener (the HTTP or the SOCKS5 one).
class ListenerPort {
 public:
  virtual ~ListenerPort() = default;
  // Starts listening under `kind`; port 0 switches the listener off and succeeds.
  // Reports go to `owner`. False when the listening socket could not be made.
  virtual bool Start(ServiceKind kind, std::uint16_t port, EventTarget* owner) = 0;
  virtual void Stop() = 0;
  // The routing settings changed while it runs: its next connection is routed by them.
  virtual void UpdateRouting(EventTarget* /*owner*/) {}
  // The object the session stops when it ends.
  virtual RunningListener& running_listener() = 0;
};

// What service control needs of the login session.
class SessionPort {
 public:
  virtual ~SessionPort() = default;
  // True while not logged in.
  virtual bool IsIdle() const = 0;
  // Server address (network byte order) and port, where reports go, the account name and the
  // password digest, and the server's name for the account page; kept for every later Start.
  virtual void Configure(std::uint32_t server_ip, std::uint16_t server_port, EventTarget* owner,
                         const std::string& user_name, const std::string& password_md5,
                         const std::string& server_name) = 0;
  // Logs in on a thread of its own, which posts its LoginResult event. False, and no result to
  // come, when the previous session is still winding down.
  virtual bool Start() = 0;
  // Ends the login in progress at once; when the service may have accepted it, the session
  // logs it out. The attempt still posts its LoginResult event, after the session is idle again,
  // and never as a login that came through. False when no login is in progress (it has ended
  // or come through: a running session is ended by Logout).
  virtual bool CancelLogin() = 0;
  // Logs out on a thread of its own, which posts LoggedOut.
  virtual void Logout() = 0;
  // A listener started for this session; the session stops it when it ends.
  virtual void AddRunningListener(RunningListener& listener) = 0;
  // Checks at once that the running session still carries and ends it when it does not (its
  // SessionLost follows); false when no session runs.
  virtual bool CheckSession() { return false; }
  // The last session was ended by such a check.
  virtual bool EndedByCheck() const { return false; }
};

}  // namespace halyard
