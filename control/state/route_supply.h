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

// The routing both local ports take. In 全局代理 there is none: every connection goes through
// the tunnel and the HTTP port reads only the first head. In 规则分流 one router serves both
// ports; it is made from the running settings when a port starts or the settings change while
// running, and kept while those stay the same, so its lookup cache and country ranges outlive a
// reconnection. A connection holds the hooks it was accepted with, and they hold the router,
// so a connection still deciding keeps a router alive after a stop or a change of mode.
class RouteSupply {
 public:
  // `folder` is the client's folder, where rules.txt is; with none there is no routing.
  RouteSupply(const AppConfig& running, std::string folder)
      : running_(running), folder_(std::move(folder)) {}

  // The hooks for the ports' next connections, by the running settings as they are now;
  // nullptr in 全局代理. The router's run-log lines go to `owner`.
  std::shared_ptr<const RouteHooks> CurrentHooks(EventTarget* owner);

  // What the routing page shows for the settings `shown`: the running router's status when one
  // runs on the same rules file (after loading its file again when `reload` asks for it), or
  // else that of the file and country database read now.
  route::RouterStatus Status(const AppConfig& shown, bool reload);

 private:
  std::mutex mutex_;
  const AppConfig& running_;
  const std::string folder_;
  std::optional<route::RouterSettings> made_for_;
  std::shared_ptr<const RouteHooks> hooks_;
  std::shared_ptr<route::Router> router_;  // the one hooks_ holds
};

// The routing status of `config`'s settings and the rules file in `folder`, read now.
route::RouterStatus ReadRoutingStatus(const AppConfig& config, const std::string& folder);

}  // namespace halyard
