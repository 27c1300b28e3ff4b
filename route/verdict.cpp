/*
 * Maps a Route to its upper-case word; a value outside the enum also reads PROXY.
 */
#include "route/verdict.h"

namespace halyard::route {

std::string_view RouteName(Route route) {
  switch (route) {
    case Route::kDirect:
      return "DIRECT";
    case Route::kReject:
      return "REJECT";
    case Route::kProxy:
      break;
  }
  return "PROXY";
}

}  // namespace halyard::route
