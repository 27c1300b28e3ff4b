#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/event_target.h"
#include "platform/socket.h"
#include "proxy/route_hooks.h"
#include "proxy/service.h"
#include "proxy/socket_set.h"
#include "proxy/stop_signal.h"
#include "proxy/tunnel_session.h"

namespace halyard {

// What the accept loop hands to a connection thread. The references point into the
// listener, which outlives its connection threads.
struct ConnectionContext {
  Socket socket;  // the accepted local connection
  const StopSignal& stop;
  EventTarget* owner;                // receives the run-log lines; may be null
  std::unique_ptr<Service> service;  // runs the connection
  SocketSet& client_sockets;
  SocketSet& server_sockets;
  RelayTarget target;    // proxy server and session values
  std::string local_ip;  // the listener's bind address, dotted
  // The session the target was taken from; may be null (then a server's end is never taken
  // for a lost session).
  const TunnelSession* session = nullptr;
  std::uint16_t max_connections = 0;  // the account's limit when the connection was accepted
  // The routing engine's hooks; none: everything goes through the tunnel.
  std::shared_ptr<const RouteHooks> route;
};

}  // namespace halyard
