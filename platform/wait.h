#pragma once

#include <chrono>

namespace halyard {

enum class WaitResult { kReady, kTimeout, kError };

// Waits with poll() until `fd` reports one of `poll_events` or the time runs out. A hang-up or
// an error condition on the descriptor also counts as ready: the next call on it reports what
// happened. Interrupted waits are resumed with the time that is left.
WaitResult WaitForEvents(int fd, short poll_events, std::chrono::milliseconds timeout);

}  // namespace halyard
