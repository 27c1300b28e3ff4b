#pragma once

#include "server/relays/destination_stream.h"
#include "server/relays/relay_client.h"
#include "server/relays/relay_watch.h"

namespace halyard {

// Relays a byte stream both ways until both sides have ended, one fails or the watch ends
// it: the payloads of the client's packets go to the destination, and what the destination
// sends goes to the client in packets of at most 4096 bytes. Neither side is ever waited for
// while the other could move: each direction stops reading only while the other side has not
// yet taken what was read. A side's end (the client's between packets) is passed on once
// everything it sent was delivered: the other connection is shut down for writing and the
// other direction goes on until it ends too or stays silent for the half-close time.
// kDestinationReset: the destination's connection broke (reset, or a failed send).
RelayEnd PumpStream(RelayClient& client, DestinationStream& destination, RelayWatch& watch);

// How a stream relay's client connection is ended after PumpStream.
RelayClose RelayCloseFor(RelayEnd end);

}  // namespace halyard
