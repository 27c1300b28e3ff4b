#pragma once

#include <cstdint>

#include <mutex>
#include <string>

#include "control/state/route_supply.h"
#include "control/state/service_control.h"
#include "control/state/service_listener_port.h"
#include "control/state/session_client_port.h"
#include "control/state/session_tunnel.h"
#include "proxy/service_listener.h"
#include "settings/app_config.h"
#include "tunnel/session_client.h"

namespace halyard {

// What the session registers and stops in place of a listener: it passes the stop on to the
// listener until Detach(), and from then on does nothing. It lets the session outlive the
// listeners without ever reaching one that is gone.
class ListenerHandle final : public RunningListener {
 public:
  explicit ListenerHandle(ServiceListener& listener) : listener_(&listener) {}

  void Stop() override;
  bool IsStopped() const override;
  // Once it returns, no stop is being passed on and none will be.
  void Detach();

 private:
  mutable std::mutex mutex_;
  ServiceListener* listener_;
};

// Service control's port for one listener, registering the listener's handle with the session.
class HandledListenerPort final : public ListenerPort {
 public:
  HandledListenerPort(ListenerPort& port, ListenerHandle& handle) : port_(port), handle_(handle) {}

  bool Start(ServiceKind kind, std::uint16_t port, EventTarget* owner) override {
    return port_.Start(kind, port, owner);
  }
  void Stop() override { port_.Stop(); }
  void UpdateRouting(EventTarget* owner) override { port_.UpdateRouting(owner); }
  RunningListener& running_listener() override { return handle_; }

 private:
  ListenerPort& port_;
  ListenerHandle& handle_;
};

// The login session and the two local listeners of one client, with the ports service control
// drives them through.
//
// The session and the listeners reach each other from their threads: the session thread stops
// the registered listeners when a session ends (also in the session's destructor, which wakes
// and joins that thread), and the listeners' threads read the session's values until the
// listeners' destructors have joined them. So neither may go first as such. The order here:
// the destructor first detaches the handles the session holds and stops the listeners; then
// (members go in reverse order) the listeners are destroyed, joining every thread of theirs
// while the session still exists; then the session, whose thread's stops land on the detached
// handles; the handles themselves go last.
//
// `running` must outlive this object. `folder` is the client's folder, where the routing reads
// its rules; with none the listeners route nothing (every connection through the tunnel). The
// routing goes after the listeners, so no connection of theirs outlives it.
class ServiceOwner {
 public:
  explicit ServiceOwner(const AppConfig& running, std::string folder = {});
  ~ServiceOwner();
  ServiceOwner(const ServiceOwner&) = delete;
  ServiceOwner& operator=(const ServiceOwner&) = delete;

  ServiceParts parts() { return ServiceParts{session_port_, http_part_, socks_part_}; }
  SessionPort& session() { return session_port_; }
  // The routing the listeners take, for the routing page.
  RouteSupply& routes() { return routes_; }
  // The account's connection limit, for the connection page.
  std::uint16_t ConnectionLimit() const { return session_.MaxConnections(); }

 private:
  RouteSupply routes_;
  ListenerHandle http_handle_{http_listener_};    // refer to listeners constructed further down;
  ListenerHandle socks_handle_{socks_listener_};  // only the address is taken here
  SessionClient session_;
  SessionTunnel tunnel_{session_};
  ServiceListener http_listener_{tunnel_};
  ServiceListener socks_listener_{tunnel_};
  ServiceListenerPort http_port_;
  ServiceListenerPort socks_port_;
  HandledListenerPort http_part_{http_port_, http_handle_};
  HandledListenerPort socks_part_{socks_port_, socks_handle_};
  SessionClientPort session_port_{session_};
};

}  // namespace halyard
