#pragma once

#include "proxy/far_end.h"
#include "proxy/tunnel_relay.h"

namespace halyard {

// The one relay loop, whatever the far side is: the proxy server through the tunnel
// (RunRelay) or the destination itself (RunDirectRelay). It relays until both sides have ended,
// either fails, both stay silent for the setting's wait, or the stop flag is set; the
// profile's byte totals are brought up to date before it returns.
//
// A stream's end travels on: when one side ends its sending, the other side's connection is
// shut down for writing and the other direction goes on until it ends too or stays silent for
// the half-close wait. A broken end (the far side cut off, a failed send to it, the stop flag)
// resets the local connection, so the application never takes cut-off data for a whole
// answer.
void RunRelayLoop(LocalEnd& local, FarEnd& far, const RelayProfile& profile,
                  const RelaySetting& setting);

}  // namespace halyard
