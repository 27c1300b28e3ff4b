/*
 * Reads the folder's config.ini, derives the proxy target from it and writes the matching shell
 * exports to standard output, or refuses with a line on standard error.
 */
#include "cli/env_command.h"

#include <unistd.h>

#include <string>
#include <string_view>

#include "cli/exit_status.h"
#include "control/desktop/proxy_target.h"
#include "platform/ignore_result.h"
#include "settings/app_config.h"
#include "settings/config_store.h"

namespace halyard {

namespace {

int Refuse(std::string_view why) {
  const std::string line = "halyard-cli env: " + std::string(why) + "\n";
  IgnoreResult(::write(STDERR_FILENO, line.data(), line.size()));
  return kExitRefused;
}

}  // namespace

int PrintProxyExports(const ClientFiles& files) {
  AppConfig config;
  PrepareRunningConfig(config);
  if (!ConfigStore().ReadConfig(files.config_path, config)) return Refuse("读取配置文件失败!");
  const ProxyTarget target = ProxyTargetOf(config);
  // With both ports off there is nothing to point programs at, so this is a refusal and not an
  // empty success.
  if (!target.any()) return Refuse("no proxy port is switched on");
  const std::string exports = ShellExports(target);
  // A write may take only part of the text, so the loop sends the remainder until none is left.
  std::string_view left = exports;
  while (!left.empty()) {
    const ssize_t written = ::write(STDOUT_FILENO, left.data(), left.size());
    if (written <= 0) return kExitRefused;
    left.remove_prefix(static_cast<std::size_t>(written));
  }
  return kExitDone;
}

}  // namespace halyard
