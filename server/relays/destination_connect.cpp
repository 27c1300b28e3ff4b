/*
 * Turns the outcome of a connect and the verdicts of the destination policy into the relay's own
 * error values. AllowedDestinations filters addresses before a connect; DestinationErrorOf
 * translates the errno after one.
 */
#include "server/relays/destination_connect.h"

#include <cerrno>

#include "server/relays/destination_policy.h"

namespace halyard {

DestinationError DestinationErrorOf(int error_number) {
  switch (error_number) {
    case ECONNREFUSED:
      return DestinationError::kConnectionRefused;
    case ENETUNREACH:
      return DestinationError::kNetworkUnreachable;
    case EHOSTUNREACH:
      return DestinationError::kHostUnreachable;
    case ETIMEDOUT:
      return DestinationError::kTimedOut;
    default:
      return DestinationError::kFailed;
  }
}

ResolvedDestination AllowedDestinations(const std::vector<SocketAddress>& candidates,
                                        bool allow_private) {
  ResolvedDestination result;
  bool any_refused = false;
  for (const SocketAddress& address : candidates) {
    if (DestinationAllowed(address.get(), allow_private)) {
      result.addresses.push_back(address);
    } else {
      any_refused = true;
    }
  }
  // One allowed address is enough: with two of three candidates refused, the third is returned and
  // the error stays kNone. An empty candidate list has no refusal, so it gives kNotFound.
  if (result.addresses.empty()) {
    result.error = any_refused ? DestinationError::kRefused : DestinationError::kNotFound;
  }
  return result;
}

}  // namespace halyard
