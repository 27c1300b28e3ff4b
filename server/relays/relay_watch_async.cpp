/*
 * Sleeps on a timer and checks the relay's limits at each expiry, until the watch gives a reason
 * or the wait is cancelled.
 */
#include "server/relays/relay_watch_async.h"

#include <chrono>

#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace halyard {

asio::awaitable<std::optional<RelayEnd>> WatchRelay(RelayWatch& watch) {
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor);
  for (;;) {
    // Worked out anew each round, because Touch() may have moved the idle deadline during the
    // sleep; a wake that finds nothing due just sleeps again.
    timer.expires_after(std::chrono::milliseconds(watch.WaitMilliseconds()));
    auto [error] = co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    if (error) co_return std::nullopt;
    if (std::optional<RelayEnd> end = watch.Check()) co_return end;
  }
}

}  // namespace halyard
