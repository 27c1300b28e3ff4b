#include "control/state/route_supply.h"

#include "proxy/run_log.h"

namespace halyard {

std::shared_ptr<const RouteHooks> RouteSupply::HooksForStart(EventTarget* owner) {
  const std::lock_guard hold(mutex_);
  if (folder_.empty()) return nullptr;
  const route::RouterSettings settings = route::RouterSettingsFrom(running_, folder_);
  if (!settings.rules_mode) {
    made_for_.reset();
    hooks_.reset();
    return nullptr;
  }
  if (hooks_ != nullptr && made_for_ == settings) return hooks_;

  auto router = std::make_shared<route::Router>(
      settings, [owner](const std::string& line) { PostLogLine(owner, line); });
  router->StartWatching();
  auto hooks = std::make_shared<RouteHooks>();
  hooks->decide = [router](std::string_view host, std::uint16_t port) {
    return router->Decide(host, port);
  };
  hooks->pac_script = [router](std::string_view proxy_address) {
    return router->PacScript(std::string(proxy_address));
  };
  made_for_ = settings;
  hooks_ = std::move(hooks);
  return hooks_;
}

}  // namespace halyard
