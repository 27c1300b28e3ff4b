#pragma once

#include <poll.h>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "server/io/async_ops.h"

namespace halyard {

// One socket to wait on and what for (POLLIN, POLLOUT); its error or hang-up always counts.
struct AsyncPollEntry {
  asio::ip::tcp::socket* socket = nullptr;  // none: nothing to wait for
  short events = 0;
};

// poll() for code on the event loop that keeps poll's shape: with nothing ready now, waits
// until one entry may be ready or `until` passes, without holding the thread. Returns what
// poll() with no wait gives then (0 when the time ran out); `entries` get their revents.
asio::awaitable<int> PollAsync(AsyncPollEntry first, AsyncPollEntry second,
                               IoClock::time_point until, pollfd (&entries)[2]);

}  // namespace halyard
