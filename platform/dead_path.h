#pragma once

#include <chrono>

namespace halyard {

// Makes the kernel end the TCP connection of `fd` when its path has been silent for about
// `limit`: keepalive probes start after half of it while the connection is idle, and
// TCP_USER_TIMEOUT drops it when sent data (a probe or our own) stays unacknowledged that
// long. A blocked wait or receive then ends with an error instead of waiting for the peer.
// False when the system refused an option.
bool SetDeadPathLimit(int fd, std::chrono::milliseconds limit);

}  // namespace halyard
