#pragma once

#include <optional>
#include <string>

#include "platform/single_instance.h"

namespace halyard {

// The two data files, in the folder the client starts in.
struct ClientFiles {
  std::string config_path;  // config.ini
  std::string server_path;  // server.dat
};

ClientFiles ClientFilesIn(const std::string& folder);
// In the process's current directory; empty paths when it cannot be found.
ClientFiles ClientFilesInCurrentFolder();

// The start-up's claim to be the only running client. `instance` holds the claim; without it
// `message` says why the client must end.
struct InstanceClaim {
  std::optional<SingleInstance> instance;
  std::string message;
};
InstanceClaim ClaimSingleInstance(const std::string& lock_path);

}  // namespace halyard
