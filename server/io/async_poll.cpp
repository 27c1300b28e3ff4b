/*
 * Gives coroutines a poll over two sockets and a time limit. PollAsync looks at once, suspends
 * until either socket or the timer wakes it, then looks again to fill in the results. The sockets
 * must stay alive during the wait, since the entries hold plain pointers.
 */
#include "server/io/async_poll.h"

#include <cerrno>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace halyard {

namespace {

using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
constexpr auto kNoThrow = asio::experimental::as_tuple(asio::use_awaitable);

int PollNow(AsyncPollEntry first, AsyncPollEntry second, pollfd (&entries)[2]) {
  // poll skips a negative descriptor and gives it no revents, so an absent socket never counts as
  // ready.
  entries[0] = {first.socket != nullptr ? first.socket->native_handle() : -1, first.events, 0};
  entries[1] = {second.socket != nullptr ? second.socket->native_handle() : -1, second.events, 0};
  for (;;) {
    const int ready = ::poll(entries, 2, 0);
    if (ready >= 0 || errno != EINTR) return ready;
  }
}

asio::awaitable<void> WaitFor(AsyncPollEntry entry) {
  if (entry.socket == nullptr) {
    // Nothing to wait for on this side: the other entries and the time end the wait.
    auto executor = co_await asio::this_coro::executor;
    // This timer never fires in practice; it ends when another branch of the || finishes and
    // cancels it.
    asio::steady_timer never(executor, IoClock::time_point::max());
    auto waited = co_await never.async_wait(kNoThrow);
    (void)waited;
    co_return;
  }
  tcp::socket& socket = *entry.socket;
  const bool in = (entry.events & POLLIN) != 0;
  const bool out = (entry.events & POLLOUT) != 0;
  // Asio waits for one direction at a time, so interest in both needs two waits, and the first to
  // end cancels the other.
  if (in && out) {
    auto waited = co_await (socket.async_wait(tcp::socket::wait_read, kNoThrow) ||
                            socket.async_wait(tcp::socket::wait_write, kNoThrow));
    (void)waited;
    co_return;
  }
  // An error or hang-up completes every kind of wait.
  const tcp::socket::wait_type type = in    ? tcp::socket::wait_read
                                      : out ? tcp::socket::wait_write
                                            : tcp::socket::wait_error;
  auto waited = co_await socket.async_wait(type, kNoThrow);
  (void)waited;
}

}  // namespace

asio::awaitable<int> PollAsync(AsyncPollEntry first, AsyncPollEntry second,
                               IoClock::time_point until, pollfd (&entries)[2]) {
  // Sockets are edge-triggered in the loop: what is ready already is seen here, not there.
  const int ready = PollNow(first, second, entries);
  // A poll failure (-1) is returned at once too, and a time already past makes this a plain poll
  // without waiting.
  if (ready != 0 || IoClock::now() >= until) co_return ready;
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor, until);
  auto woke = co_await (WaitFor(first) || WaitFor(second) || timer.async_wait(kNoThrow));
  (void)woke;
  // Waking tells only that something may have happened; this look fills the revents of both
  // entries and gives 0 after a timeout.
  const int now_ready = PollNow(first, second, entries);
  co_return now_ready;
}

}  // namespace halyard
