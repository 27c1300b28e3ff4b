#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "http/destination_address.h"

namespace halyard {

// Where a proxy request goes.
struct HttpTarget {
  Destination destination;
  std::string authority;  // "host[:port]" as the request wrote it: the Host field upstream
  std::string path;       // the origin-form target upstream ("/" at least); empty for CONNECT
  std::string key;        // the host in lower case and the port: the upstream that serves it
};

// An absolute-form target "http://host[:port][/path][?query]" (the scheme in any case; port
// 80 by default; a fragment is dropped). Nothing for other schemes, other forms, user
// information in the authority or a malformed host or port.
std::optional<HttpTarget> ParseAbsoluteHttpTarget(std::string_view target);
// A CONNECT target "host:port" (an IPv6 host in brackets); the port is required.
std::optional<HttpTarget> ParseConnectTarget(std::string_view target);

}  // namespace halyard
