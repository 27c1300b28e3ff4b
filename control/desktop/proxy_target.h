#pragma once

#include <cstdint>
#include <string>

#include "settings/app_config.h"

namespace halyard {

// Where other programs reach the local proxy ports. A port of 0 is a listener that is off.
struct ProxyTarget {
  std::string host;
  std::uint16_t socks_port = 0;
  std::uint16_t http_port = 0;

  bool any() const { return socks_port != 0 || http_port != 0; }
};

// The hosts that go direct: the machine itself.
inline constexpr char kDirectHosts[] = "localhost,127.0.0.1,::1";

// The local ports of `record`. A port outside 1..65535 is off (no listener serves it); an
// address of 0.0.0.0 (every local address) is reached at 127.0.0.1; a local_ip that is no
// IPv4 address serves nothing, so every port is off.
ProxyTarget ProxyTargetOf(const AppConfig& record);

// The shell lines that point programs at `target`: ALL_PROXY (socks5h, so names are resolved
// through the proxy), http_proxy, https_proxy and no_proxy, each with its upper-case twin.
// A port that is off gives no lines of its own.
std::string ShellExports(const ProxyTarget& target);

}  // namespace halyard
