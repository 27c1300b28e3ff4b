#pragma once

#include <string>

#include "control/desktop/desktop_proxy_store.h"

namespace halyard {

// KDE's proxy settings, the group "Proxy Settings" of kioslaverc, through kreadconfig and
// kwriteconfig (Plasma 6's or 5's, whichever is installed). Values are the file's texts; an
// empty one is a key the file does not hold.
class KdeProxyStore final : public DesktopProxyStore {
 public:
  KdeProxyStore();

  std::string Name() const override { return "kde"; }
  std::vector<DesktopSetting> SettingsFor(const ProxyTarget& target) const override;
  bool Knows(const std::string& key) const override;
  std::optional<std::map<std::string, std::string>> Read() override;
  bool Write(const DesktopSetting& setting) override;
  // Tells running KDE programs to read their proxy settings again.
  void Announce() override;

 private:
  std::string read_tool_;  // empty when KDE's tools are not installed
  std::string write_tool_;
};

}  // namespace halyard
