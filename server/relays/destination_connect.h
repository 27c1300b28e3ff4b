#pragma once

#include <vector>

#include "http/destination_address.h"

namespace halyard {

enum class DestinationError {
  kNone,
  kRefused,            // the policy does not allow the address (or any address of the name)
  kNotFound,           // the name has no address
  kConnectionRefused,  // nothing listens there
  kNetworkUnreachable,
  kHostUnreachable,
  kTimedOut,
  kFailed,  // anything else (no socket, ...)
};

struct ResolvedDestination {
  std::vector<SocketAddress> addresses;  // in the resolver's order, refused ones left out
  DestinationError error = DestinationError::kNone;
};

// The errno of a failed connect as a DestinationError.
DestinationError DestinationErrorOf(int error_number);

// The `candidates` the policy allows, in their order; kRefused when it refused them all,
// kNotFound when there were none.
ResolvedDestination AllowedDestinations(const std::vector<SocketAddress>& candidates,
                                        bool allow_private);

}  // namespace halyard
