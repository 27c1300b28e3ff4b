/*
 * Splits the target of a proxy request into a destination, the authority as written, a path and a
 * lookup key. Both entry points go through ParseAuthority, which separates host from port and
 * hands the host to DestinationFromHost. The absolute form strips scheme and fragment beforehand
 * and fills in the path afterwards, while CONNECT leaves the path empty. A malformed piece yields
 * nullopt, so a caller gets a whole target or nothing.
 */
#include "http/http_target.h"

#include <algorithm>
#include <cctype>

namespace halyard {

namespace {

// The length check keeps value at 99999 or less, so the sum cannot overflow. "00080" gives 80;
// "0", "65536" and "+80" are refused.
std::optional<std::uint16_t> ParsePort(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  });
  return lower;
}

// "host[:port]" with `default_port` (0: the port is required).
std::optional<HttpTarget> ParseAuthority(std::string_view authority, std::uint16_t default_port) {
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
  std::string_view host = authority;
  std::string_view port_text;
  bool has_port = false;
  if (authority.front() == '[') {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // The brackets stay part of the host, so "[::1]:443" is looked up as "[::1]".
    host = authority.substr(0, close + 1);
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      port_text = rest.substr(1);
      has_port = true;
    }
  } else if (std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port_text = authority.substr(colon + 1);
    has_port = true;
  }
  std::optional<std::uint16_t> port =
      has_port ? ParsePort(port_text) : std::optional<std::uint16_t>();
  // "host:" ends up here: a colon without digits is an error and does not fall back to the default
  // port.
  if (has_port && !port) return std::nullopt;
  if (!has_port) {
    if (default_port == 0) return std::nullopt;
    port = default_port;
  }
  // A bare host must not hold a colon (an IPv6 address needs its brackets here).
  if (host.empty() || (host.front() != '[' && host.find(':') != std::string_view::npos)) {
    return std::nullopt;
  }
  std::optional<Destination> destination = DestinationFromHost(host, *port);
  if (!destination) return std::nullopt;

  HttpTarget target;
  target.destination = std::move(*destination);
  target.authority = std::string(authority);
  // Built from the parsed number, so "Example.com" with default 80 and "example.com:080" share the
  // key "example.com:80".
  target.key = Lower(host);
  target.key.append(":").append(std::to_string(*port));
  return target;
}

}  // namespace

std::optional<HttpTarget> ParseAbsoluteHttpTarget(std::string_view text) {
  constexpr std::string_view kScheme = "http://";
  if (text.size() < kScheme.size() || Lower(text.substr(0, kScheme.size())) != kScheme) {
    return std::nullopt;
  }
  text.remove_prefix(kScheme.size());
  text = text.substr(0, text.find('#'));
  std::size_t authority_end = text.find_first_of("/?");
  std::optional<HttpTarget> target =
      ParseAuthority(text.substr(0, authority_end), /*default_port=*/80);
  if (!target) return std::nullopt;
  std::string_view rest =
      authority_end == std::string_view::npos ? std::string_view() : text.substr(authority_end);
  std::string path;
  if (rest.empty() || rest.front() != '/') path.push_back('/');
  path.append(rest);
  target->path = std::move(path);
  return target;
}

std::optional<HttpTarget> ParseConnectTarget(std::string_view text) {
  return ParseAuthority(text, /*default_port=*/0);
}

}  // namespace halyard
