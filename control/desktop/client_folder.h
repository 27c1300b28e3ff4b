#pragma once

#include <optional>
#include <string>

#include "control/client_startup.h"

namespace halyard {

// The user's own folder for config.ini and server.dat: $XDG_CONFIG_HOME/halyard (else
// ~/.config/halyard). Empty when no home can be found. The password key lives there too,
// whichever folder the client uses.
std::string DefaultClientFolder();

// True when `folder` is the user's own folder (compared as absolute, normalised paths).
bool IsDefaultClientFolder(const std::string& folder);

struct PreparedFolder {
  std::optional<ClientFiles> files;  // nothing when the folder cannot be used
  std::string problem;               // why, for the console
};

// The folder both programs run in: `chosen` (made absolute against the current directory) or,
// when it is empty, the user's own. Made with mode 0700 when missing. A file the folder lacks,
// config.ini, server.dat or rules.txt, is copied from the first halyard/ folder under
// $XDG_DATA_DIRS that ships it, so a provider's package can give its users their list server,
// server list and routing rules.
PreparedFolder PrepareClientFolder(const std::string& chosen);

// One client per folder, window or headless: the lock file halyard.lock in the folder.
InstanceClaim ClaimClientFolder(const ClientFiles& files);

}  // namespace halyard
