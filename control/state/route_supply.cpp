/*
 * Makes a router on demand and hands it out as two callbacks, reusing it until the derived
 * settings differ. One mutex guards the cached settings, hooks and router, which are set and
 * cleared together. A status query borrows that router when the rules path matches, and otherwise
 * reads through a temporary one.
 */
#include "control/state/route_supply.h"

#include "proxy/run_log.h"

namespace halyard {

std::shared_ptr<const RouteHooks> RouteSupply::CurrentHooks(EventTarget* owner) {
  const std::lock_guard hold(mutex_);
  if (folder_.empty()) return nullptr;
  const route::RouterSettings settings = route::RouterSettingsFrom(running_, folder_);
  if (!settings.rules_mode) {
    made_for_.reset();
    hooks_.reset();
    router_.reset();
    return nullptr;
  }
  if (hooks_ != nullptr && made_for_ == settings) return hooks_;

  // The lock is still held, so two ports starting together share one router. Its log lines keep
  // going to this call's owner, even when a later call passes another.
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
  router_ = std::move(router);
  return hooks_;
}

route::RouterStatus RouteSupply::Status(const AppConfig& shown, bool reload) {
  std::shared_ptr<route::Router> running;
  {
    const std::lock_guard hold(mutex_);
    if (router_ != nullptr &&
        made_for_->rules_path == route::RouterSettingsFrom(shown, folder_).rules_path) {
      // This copy keeps the router alive once the lock is released, so a slow reload doesn't hold
      // up CurrentHooks.
      running = router_;
    }
  }
  if (running == nullptr) return ReadRoutingStatus(shown, folder_);
  if (reload) static_cast<void>(running->Load());
  route::RouterStatus status = running->Status();
  // The running router is in rules mode, but the settings shown may have another mode chosen.
  status.rules_mode = shown.route_mode == kRouteRules;
  return status;
}

route::RouterStatus ReadRoutingStatus(const AppConfig& config, const std::string& folder) {
  route::RouterSettings settings = route::RouterSettingsFrom(config, folder);
  // Read as in 规则分流, so that the page shows the file before the mode is chosen.
  settings.rules_mode = true;
  route::Router router(settings);
  static_cast<void>(router.Load());
  route::RouterStatus status = router.Status();
  status.rules_mode = config.route_mode == kRouteRules;
  return status;
}

}  // namespace halyard
