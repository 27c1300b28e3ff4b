#include "control/client_startup.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "settings/config_store.h"

namespace halyard {

const char* ProjectVersion() { return HALYARD_PROJECT_VERSION; }

std::string ClientCaption() { return std::string("Halyard v") + ProjectVersion() + " BETA"; }

std::optional<std::string> SetAsideDamagedConfig(const std::string& config_path) {
  const std::optional<std::string> kept = ConfigStore().SetAsideDamagedConfig(config_path);
  if (!kept) return std::nullopt;
  std::string text = kDamagedConfigPattern;
  text.replace(text.find("%s"), 2, *kept);
  return text;
}

ClientFiles ClientFilesIn(const std::string& folder) {
  const std::filesystem::path base(folder);
  return ClientFiles{(base / "config.ini").string(), (base / "server.dat").string(), folder};
}

InstanceClaim ClaimSingleInstance(const std::string& lock_path) {
  InstanceClaim claim;
  claim.instance = SingleInstance::Acquire(lock_path);
  if (claim.instance) return claim;
  // A lock file that opens but cannot be locked is held by a running client; one that does not
  // open at all means the claim itself could not be made.
  const int fd = ::open(lock_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd >= 0) {
    ::close(fd);
    claim.message = "您已经启动了代理客户端，不能同时启动多个客户端!";
  } else {
    claim.message = kClientInitFailed;
  }
  return claim;
}

}  // namespace halyard
