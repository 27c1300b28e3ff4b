#pragma once

#include <chrono>
#include <optional>

namespace halyard {

enum class WaitResult { kReady, kTimeout, kError };

// Waits with poll() until `fd` reports one of `poll_events` or the time runs out. A hang-up or
// an error condition on the descriptor also counts as ready: the next call on it reports what
// happened. Interrupted waits are resumed with the time that is left.
WaitResult WaitForEvents(int fd, short poll_events, std::chrono::milliseconds timeout);

enum class ConnectResult { kConnected, kFailed, kTimedOut, kCancelled };

// Waits for the non-blocking connect of `fd` to finish, until `wake_fd` (when not negative)
// becomes readable, or until `deadline` (none: as long as the system's own connect time-out).
// After kFailed, errno holds why the connect or the wait failed.
ConnectResult WaitForConnect(int fd, int wake_fd,
                             std::optional<std::chrono::steady_clock::time_point> deadline);

}  // namespace halyard
