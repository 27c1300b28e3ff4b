#pragma once

#include "server/relays/destination_stream.h"
#include "server/relays/relay_client.h"
#include "server/relays/relay_watch.h"

namespace halyard {

// Relays a byte stream both ways until one side closes, fails or the watch ends it: the
// payloads of the client's packets go to the destination, and what the destination sends
// goes to the client in packets of at most 4096 bytes. Neither side is ever waited for while
// the other could move: each direction stops reading only while the other side has not yet
// taken what was read. Whatever was read before a side closed is still delivered to the other
// side; the relay ends once that is done (there is no half-close).
RelayEnd PumpStream(RelayClient& client, DestinationStream& destination, RelayWatch& watch);

}  // namespace halyard
