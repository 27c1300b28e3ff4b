/*
 * Gives each limit its wording for the service log; the views point at string literals, so they
 * stay valid as long as the program runs.
 */
#include "server/limit_log.h"

namespace halyard {

std::string_view LimitHitName(LimitHit hit) {
  switch (hit) {
    case LimitHit::kPendingPerSource:
      return "connections not yet logged in from one address";
    case LimitHit::kPendingInAll:
      return "connections not yet logged in";
    case LimitHit::kConnections:
      return "connections in all";
    case LimitHit::kOpenDeadline:
      return "no login or relay opening in time";
    case LimitHit::kHttpHeadDeadline:
      return "HTTP request head not complete in time";
  }
  // Reached only by a value outside the enumerators.
  return "limit";
}

}  // namespace halyard
