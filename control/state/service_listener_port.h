#pragma once

#include "control/state/service_ports.h"
#include "proxy/service_listener.h"
#include "settings/app_config.h"

namespace halyard {

// Service control's ListenerPort on a real ServiceListener, which must outlive it. Each start
// binds to the running record's local address as it is at that moment.
class ServiceListenerPort final : public ListenerPort {
 public:
  ServiceListenerPort(ServiceListener& listener, const AppConfig& running)
      : listener_(listener), running_(running) {}

  bool Start(ServiceKind kind, std::uint16_t port, EventTarget* owner) override {
    listener_.SetLocalIp(running_.local_ip);
    return listener_.Start(kind, port, owner);
  }
  void Stop() override { listener_.Stop(); }
  RunningListener& running_listener() override { return listener_; }

 private:
  ServiceListener& listener_;
  const AppConfig& running_;
};

}  // namespace halyard
