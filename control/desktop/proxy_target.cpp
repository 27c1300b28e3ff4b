/*
 * Derives from the client's settings the address where other programs reach it, and renders that
 * as shell lines. DesktopProxyTargetOf builds on ProxyTargetOf and adds the system proxy mode;
 * ShellExports formats whatever target it is given. Nothing here reports an error: an unusable
 * setting ends as a zero port or an empty target.
 */
#include "control/desktop/proxy_target.h"

#include "control/forms/trim_text.h"
#include "platform/net.h"

namespace halyard {

namespace {

// The range is checked before narrowing, as a plain cast would turn 65537 into port 1.
std::uint16_t ServedPort(std::int32_t port) {
  return port > 0 && port <= 0xFFFF ? static_cast<std::uint16_t>(port) : 0;
}

std::string ExportPair(const std::string& name, const std::string& upper_name,
                       const std::string& value) {
  return "export " + name + "=" + value + "\nexport " + upper_name + "=" + value + "\n";
}

}  // namespace

ProxyTarget ProxyTargetOf(const AppConfig& record) {
  ProxyTarget target;
  std::string address = record.local_ip;
  TrimWhiteSpace(address);
  const std::optional<std::uint32_t> ipv4 = TextToIpv4(address);
  if (!ipv4) return target;  // no listener can serve on it
  target.host = *ipv4 == 0 ? "127.0.0.1" : Ipv4ToText(*ipv4);
  target.socks_port = ServedPort(record.local_socks_port);
  target.http_port = ServedPort(record.local_http_port);
  return target;
}

ProxyTarget DesktopProxyTargetOf(const AppConfig& record) {
  if (record.system_proxy == kSystemProxyOff) return {};
  ProxyTarget ports = ProxyTargetOf(record);
  // Any mode other than off and auto gets the ports.
  if (record.system_proxy != kSystemProxyAuto) return ports;
  ProxyTarget script;
  if (ports.http_port != 0) {
    script.host = ports.host;
    script.pac_url =
        "http://" + ports.host + ":" + std::to_string(ports.http_port) + std::string(kPacPath);
  }
  return script;
}

std::string ShellExports(const ProxyTarget& target) {
  std::string lines;
  if (target.socks_port != 0) {
    lines += ExportPair("all_proxy", "ALL_PROXY",
                        "socks5h://" + target.host + ":" + std::to_string(target.socks_port));
  }
  if (target.http_port != 0) {
    const std::string http = "http://" + target.host + ":" + std::to_string(target.http_port);
    lines += ExportPair("http_proxy", "HTTP_PROXY", http);
    lines += ExportPair("https_proxy", "HTTPS_PROXY", http);
  }
  if (target.any()) lines += ExportPair("no_proxy", "NO_PROXY", kDirectHosts);
  return lines;
}

}  // namespace halyard
