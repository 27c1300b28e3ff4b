#pragma once

#include "control/desktop/desktop_proxy_store.h"

namespace halyard {

// GNOME's proxy settings, the schema org.gnome.system.proxy and its children, through the
// gsettings tool. Keys are "schema key"; values are GVariant texts as gsettings prints them.
class GnomeProxyStore final : public DesktopProxyStore {
 public:
  std::string Name() const override { return "gnome"; }
  std::vector<DesktopSetting> SettingsFor(const ProxyTarget& target) const override;
  bool Knows(const std::string& key) const override;
  std::optional<std::map<std::string, std::string>> Read() override;
  bool Write(const DesktopSetting& setting) override;
};

}  // namespace halyard
