/*
 * Runs a relay by wrapping the server connection as the loop's far end.
 */
#include "proxy/tunnel_relay.h"

#include "proxy/relay_loop.h"
#include "proxy/tunnel_far_end.h"

namespace halyard {

void RunRelay(LocalEnd& local, int server_fd, const RelayProfile& profile,
              const RelaySetting& setting) {
  // Keeps references to `profile` and `setting`, so both must outlive the loop.
  TunnelFarEnd far(server_fd, profile, setting);
  RunRelayLoop(local, far, profile, setting);
}

}  // namespace halyard
