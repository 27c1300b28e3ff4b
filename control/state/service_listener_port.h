#pragma once

#include "control/state/route_supply.h"
#include "control/state/service_ports.h"
#include "proxy/service_listener.h"
#include "settings/app_config.h"

namespace halyard {

// Service control's ListenerPort on a real ServiceListener, which must outlive it. Each start
// binds to the running record's local address as it is at that moment, with the routing of
// that moment.
class ServiceListenerPort final : public ListenerPort {
 public:
  ServiceListenerPort(ServiceListener& listener, const AppConfig& running, RouteSupply& routes)
      : listener_(listener), running_(running), routes_(routes) {}

  bool Start(ServiceKind kind, std::uint16_t port, EventTarget* owner) override {
    listener_.SetLocalIp(running_.local_ip);
    listener_.SetRouteHooks(routes_.CurrentHooks(owner));
    return listener_.Start(kind, port, owner);
  }
  void Stop() override { listener_.Stop(); }
  void UpdateRouting(EventTarget* owner) override {
    listener_.SetRouteHooks(routes_.CurrentHooks(owner));
  }
  RunningListener& running_listener() override { return listener_; }

 private:
  ServiceListener& listener_;
  const AppConfig& running_;
  RouteSupply& routes_;
};

}  // namespace halyard
