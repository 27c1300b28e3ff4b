#pragma once

#include <cstdint>
#include <string>

#include "settings/app_config.h"

namespace halyard {

// Where other programs reach the local proxy ports. A port of 0 is a listener that is off.
// With a PAC URL the desktop is pointed at the script the HTTP port serves instead of at the
// ports themselves.
struct ProxyTarget {
  std::string host;
  std::uint16_t socks_port = 0;
  std::uint16_t http_port = 0;
  std::string pac_url;

  bool any() const { return socks_port != 0 || http_port != 0 || !pac_url.empty(); }
};

// The path the HTTP port answers with its PAC script.
inline constexpr char kPacPath[] = "/proxy.pac";

// The hosts that go direct: the machine itself.
inline constexpr char kDirectHosts[] = "localhost,127.0.0.1,::1";

// The local ports of `record`. A port outside 1..65535 is off (no listener serves it); an
// address of 0.0.0.0 (every local address) is reached at 127.0.0.1; a local_ip that is no
// IPv4 address serves nothing, so every port is off.
ProxyTarget ProxyTargetOf(const AppConfig& record);

// What the system proxy switch points the desktop at, by `record`'s system_proxy: nothing
// when it is off, the ports in 手动, and in 自动 (PAC) the script at
// http://<host>:<http port>/proxy.pac (nothing when the HTTP port is off: nothing serves it).
ProxyTarget DesktopProxyTargetOf(const AppConfig& record);

// The shell lines that point programs at `target`: ALL_PROXY (socks5h, so names are resolved
// through the proxy), http_proxy, https_proxy and no_proxy, each with its upper-case twin.
// A port that is off gives no lines of its own.
std::string ShellExports(const ProxyTarget& target);

}  // namespace halyard
