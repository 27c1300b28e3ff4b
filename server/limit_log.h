#pragma once

#include <cstdint>
#include <string_view>

#include "server/service_log.h"

namespace halyard {

// The limits whose hits the service reports.
enum class LimitHit {
  kPendingPerSource,  // too many connections from one address not yet logged in or opened
  kPendingInAll,      // ... from all addresses together
  kConnections,       // the control port's connections in all
  kOpenDeadline,      // no login or relay opening within the deadline from the connect
  kHttpHeadDeadline,  // an HTTP request head did not complete in time
};

std::string_view LimitHitName(LimitHit hit);

// Reports the connection limits' hits through the service log, which bounds their rate: a
// flood of hits costs a few lines and a count of those left out, never the service's time.
class LimitLog {
 public:
  explicit LimitLog(ServiceLog& log = ServerLog()) : log_(log) {}

  // `source`: the peer's IPv4 address (network order).
  void Report(LimitHit hit, std::uint32_t source) { log_.LimitHit(LimitHitName(hit), source); }

 private:
  ServiceLog& log_;
};

}  // namespace halyard
