/*
 * Recognises requests for the port's PAC script and builds the answer to them. Both steps ask the
 * accepted socket for its own address, so the test and the script follow the address the browser
 * really reached, even when the port listens on several.
 */
#include "proxy/pac_answer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <optional>

#include "http/http_target.h"
#include "platform/net.h"

namespace halyard {

namespace {

constexpr std::string_view kPacPath = "/proxy.pac";

// The port's own address as the browser reached it.
std::optional<sockaddr_in> OwnAddress(const Socket& client) {
  sockaddr_in local{};
  socklen_t size = sizeof local;
  if (::getsockname(client.fd(), reinterpret_cast<sockaddr*>(&local), &size) != 0 ||
      local.sin_family != AF_INET) {
    return std::nullopt;
  }
  return local;
}

// Without a '?' find gives npos and substr keeps the whole target; "/proxy.pac?v=2" becomes
// "/proxy.pac".
std::string_view PathOnly(std::string_view target) { return target.substr(0, target.find('?')); }

}  // namespace

bool IsPacRequest(const HttpRequestHead& head, const Socket& client) {
  if (head.method != "GET" && head.method != "HEAD") return false;
  // Origin form names no host, so the path alone decides.
  if (!head.target.empty() && head.target.front() == '/') {
    return PathOnly(head.target) == kPacPath;
  }
  std::optional<HttpTarget> target = ParseAbsoluteHttpTarget(head.target);
  std::optional<sockaddr_in> own = OwnAddress(client);
  if (!target || !own || PathOnly(target->path) != kPacPath) return false;
  if (target->destination.port != ntohs(own->sin_port)) return false;
  const Destination& destination = target->destination;
  if (destination.address) {
    const auto* literal = reinterpret_cast<const sockaddr_in*>(destination.address->get());
    return destination.address->family() == AF_INET &&
           literal->sin_addr.s_addr == own->sin_addr.s_addr;
  }
  const bool loopback = (ntohl(own->sin_addr.s_addr) >> 24) == 127;
  return loopback && EqualsIgnoringCase(destination.name, "localhost");
}

std::string PacAnswer(const HttpRequestHead& head, const Socket& client, const RouteHooks* hooks) {
  std::optional<sockaddr_in> own = OwnAddress(client);
  const std::string port_address =
      own ? Ipv4ToText(own->sin_addr.s_addr) + ":" + std::to_string(ntohs(own->sin_port)) : "";
  const std::string script =
      hooks != nullptr && hooks->pac_script
          ? hooks->pac_script(port_address)
          : "function FindProxyForURL(url, host) {\n  return \"PROXY " + port_address + "\";\n}\n";
  const bool keep_alive = WantsKeepAlive(head.minor_version, head.headers);
  std::string answer =
      "HTTP/1.1 200 OK\r\nContent-Type: application/x-ns-proxy-autoconfig\r\n"
      "Cache-Control: no-cache\r\nContent-Length: " +
      std::to_string(script.size()) + "\r\n";
  answer += keep_alive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
  // A HEAD answer has no body, yet its Content-Length still gives the size of the script, as for
  // GET.
  if (head.method != "HEAD") answer += script;
  return answer;
}

}  // namespace halyard
