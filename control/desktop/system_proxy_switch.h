#pragma once

#include <memory>
#include <string>
#include <vector>

#include "control/desktop/desktop_proxy_store.h"
#include "control/desktop/proxy_target.h"
#include "control/desktop/saved_proxy_values.h"

namespace halyard {

// Points the desktop's proxy settings at the local ports while the service runs and gives the
// user's own values back afterwards. What it changed is kept in the file at `saved_path`
// before it changes anything, so a client that was killed gives the values back at its next
// start (Restore). A value the user changed in the meantime is left as the user set it: a key
// is given back only while it still holds what the switch set.
//
// Runs the desktops' tools synchronously, each bounded by a time limit.
class SystemProxySwitch {
 public:
  SystemProxySwitch(std::string saved_path, std::vector<std::unique_ptr<DesktopProxyStore>> stores);
  ~SystemProxySwitch();  // gives the values back
  SystemProxySwitch(const SystemProxySwitch&) = delete;
  SystemProxySwitch& operator=(const SystemProxySwitch&) = delete;

  // Points every desktop whose settings can be read at `target` (nothing without a path for
  // the saved values). Values still saved from
  // before keep their first previous value.
  void Apply(const ProxyTarget& target);
  // Gives back every saved value whose key still holds what was set; forgets the others.
  // Values of a desktop that cannot be reached now stay saved for a later try. Without saved
  // values it runs no tool.
  void Restore();

 private:
  // Gives back `saved` (of `store`, whose keys hold `current`), newest first; returns what
  // could not be given back and is to stay saved.
  static std::vector<SavedProxyValue> GiveBack(DesktopProxyStore& store,
                                               const std::vector<SavedProxyValue>& saved,
                                               const std::map<std::string, std::string>& current);

  std::string saved_path_;
  std::vector<std::unique_ptr<DesktopProxyStore>> stores_;
};

// The desktops the switch knows: GNOME (gsettings) and KDE (kwriteconfig). One whose tools
// are not installed reads as unreachable and is left alone.
std::vector<std::unique_ptr<DesktopProxyStore>> DesktopProxyStores();

}  // namespace halyard
