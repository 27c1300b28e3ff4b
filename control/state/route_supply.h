#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/event_target.h"
#include "proxy/route_hooks.h"
#include "route/router.h"
#include "settings/app_config.h"

namespace halyard {

// The routing both local ports start with. In 全局代理 there is none: every connection goes
// through the tunnel and the HTTP port reads only the first head. In 规则分流 one router serves
// both ports; it is made at a start from the running settings and kept for the next start while
// those stay the same, so its lookup cache and country ranges outlive a reconnection. The hooks
// hold the router, so a connection still deciding keeps it alive after a stop.
class RouteSupply {
 public:
  // `folder` is the client's folder, where rules.txt is; with none there is no routing.
  RouteSupply(const AppConfig& running, std::string folder)
      : running_(running), folder_(std::move(folder)) {}

  // The hooks for listeners starting now; nullptr in 全局代理. The router's run-log lines go to
  // `owner`.
  std::shared_ptr<const RouteHooks> HooksForStart(EventTarget* owner);

 private:
  std::mutex mutex_;
  const AppConfig& running_;
  const std::string folder_;
  std::optional<route::RouterSettings> made_for_;
  std::shared_ptr<const RouteHooks> hooks_;
};

}  // namespace halyard
