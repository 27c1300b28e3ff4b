#pragma once

#include <string>

#include "route/name_resolver.h"

namespace halyard::route {

// Lookups through c-ares: the hosts file first, then the system's name servers (or the ones
// given), IPv4 and IPv6 at once, with the answers' TTLs. Each lookup has a channel of its own,
// so lookups on several threads share nothing (this c-ares's channels are not thread-safe).
class AresResolver final : public NameResolver {
 public:
  // `servers`: "host:port,..." to ask instead of the system's name servers; empty for those.
  explicit AresResolver(std::string servers = {});

  Result<LookupAnswer, LookupError> Lookup(const std::string& name,
                                           std::chrono::milliseconds limit) override;

 private:
  std::string servers_;
};

}  // namespace halyard::route
