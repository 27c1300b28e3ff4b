#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "control/desktop/proxy_target.h"

namespace halyard {

// One value of a desktop's proxy settings, in the text form its own tool reads and writes.
struct DesktopSetting {
  std::string key;
  std::string value;
};

// The proxy settings of one desktop (GNOME, KDE), read and written through its own tools.
class DesktopProxyStore {
 public:
  virtual ~DesktopProxyStore() = default;

  // A short name, which tags this desktop's lines in the file of saved values.
  virtual std::string Name() const = 0;
  // The settings that point this desktop at `target`, in the order they are to be set (the
  // switch to manual proxies last, so no program sees it with half the addresses).
  virtual std::vector<DesktopSetting> SettingsFor(const ProxyTarget& target) const = 0;
  // A key SettingsFor can give: a saved file never makes the store write any other.
  virtual bool Knows(const std::string& key) const = 0;
  // The current values of all its keys; nothing when the settings cannot be read (the tool or
  // the desktop's schema is missing).
  virtual std::optional<std::map<std::string, std::string>> Read() = 0;
  virtual bool Write(const DesktopSetting& setting) = 0;
  // After a round of writes: tells running programs that do not watch the settings.
  virtual void Announce() {}
};

}  // namespace halyard
