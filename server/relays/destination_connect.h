#pragma once

#include <chrono>
#include <vector>

#include "platform/socket.h"
#include "server/relays/destination_address.h"

namespace halyard {

enum class DestinationError {
  kNone,
  kRefused,            // the policy does not allow the address (or any address of the name)
  kNotFound,           // the name has no address
  kConnectionRefused,  // nothing listens there
  kNetworkUnreachable,
  kHostUnreachable,
  kTimedOut,
  kStopped,  // the relay's client connection went away while connecting
  kFailed,   // anything else (no socket, ...)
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

// The addresses of `destination` (a literal, or what the name resolves to) that the policy
// allows; the check is made on the resolved addresses, never on the name. `socket_type` is
// SOCK_STREAM or SOCK_DGRAM. The resolver blocks for as long as the C library's resolver takes.
ResolvedDestination ResolveDestination(const Destination& destination, int socket_type,
                                       bool allow_private);

struct ConnectedDestination {
  Socket socket;  // non-blocking, TCP_NODELAY on; empty on failure
  DestinationError error = DestinationError::kNone;
};

// Connects to the first allowed address of `destination` that answers, all attempts within
// `timeout`. The attempt is abandoned (kStopped) as soon as `watch_fd` reports a hang-up or an
// error: the server's stop shuts the client connection down, and a client that went away
// needs no destination. `watch_fd` may be -1.
ConnectedDestination ConnectDestination(const Destination& destination, bool allow_private,
                                        std::chrono::milliseconds timeout, int watch_fd);

}  // namespace halyard
