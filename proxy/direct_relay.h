#pragma once

#include "proxy/tunnel_relay.h"

namespace halyard {

// Relays between `local` and a destination reached from this machine (`destination_fd`), with
// the tunnel relay's loop, waits and ends: the destination's end passes on as an end, its reset
// or a failed receive resets the local connection. Bytes pass as they are; the profile's
// command and packet limit are not used.
void RunDirectRelay(LocalEnd& local, int destination_fd, const RelayProfile& profile,
                    const RelaySetting& setting);

}  // namespace halyard
