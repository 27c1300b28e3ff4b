#pragma once

#include "proxy/connection_context.h"
#include "proxy/tunnel_relay.h"

namespace halyard {

// The relay setting of a connection, with the time-outs in force now.
RelaySetting RelaySettingFor(const ConnectionContext& context);

// TCP_NODELAY on, address reuse on, linger on for 3 seconds; false when any of them fails.
bool SetRelaySocketOptions(int fd);

}  // namespace halyard
