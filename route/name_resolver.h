#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "platform/result.h"
#include "route/ip_address.h"

namespace halyard::route {

struct LookupAnswer {
  std::vector<IpAddress> addresses;
  std::chrono::seconds ttl{0};  // the smallest of the answers' TTLs
};

enum class LookupError { kNotFound, kTimedOut, kFailed };

// Looks names up for the routing decision; the decision's tests give their own.
class NameResolver {
 public:
  virtual ~NameResolver() = default;
  // The addresses of `name`, waiting at most `limit`.
  virtual Result<LookupAnswer, LookupError> Lookup(const std::string& name,
                                                   std::chrono::milliseconds limit) = 0;
};

}  // namespace halyard::route
