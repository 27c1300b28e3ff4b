#pragma once

#include <optional>
#include <string>

#include "platform/single_instance.h"

namespace halyard {

// The message of a client that cannot start for want of its folder or its lock.
inline constexpr char kClientInitFailed[] = "代理客户端初始化失败!";

// What the user is told when config.ini did not read and was kept aside ("%s" the kept file).
inline constexpr char kDamagedConfigPattern[] = "配置文件已损坏，已另存为 %s，并恢复默认设置";

// Keeps a config.ini that does not read aside and writes the defaults in its place (see
// ConfigStore::SetAsideDamagedConfig); the text that tells the user where the damaged file is,
// nothing when the file was left as it is.
std::optional<std::string> SetAsideDamagedConfig(const std::string& config_path);

// The project's version (CMake's), as the packages carry it: the one version the programs show.
// The login sends version bytes of its own (tunnel/client_version.h).
const char* ProjectVersion();

// The client's name and version as the window title and the console's first line show them.
std::string ClientCaption();

// The two data files and the folder that holds them (control/client_folder.h finds it).
struct ClientFiles {
  std::string config_path;  // config.ini
  std::string server_path;  // server.dat
  std::string folder;
};

ClientFiles ClientFilesIn(const std::string& folder);

// The start-up's claim to be the only running client. `instance` holds the claim; without it
// `message` says why the client must end.
struct InstanceClaim {
  std::optional<SingleInstance> instance;
  std::string message;
};
InstanceClaim ClaimSingleInstance(const std::string& lock_path);

}  // namespace halyard
