/*
 * Resolves, filters and connects in one coroutine under a single deadline. Addresses are tried one
 * after another in the resolver's order, and the first that accepts ends the search.
 */
#include "server/relays/destination_connect_async.h"

#include "server/relays/name_lookup_async.h"

#include <cstring>
#include <string>
#include <vector>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace halyard {

namespace {

using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
// Errors come back as values instead of exceptions, so a failed attempt lets the loop go on to the
// next address.
constexpr auto kNoThrow = asio::experimental::as_tuple(asio::use_awaitable);

tcp::endpoint EndpointOf(const SocketAddress& address) {
  tcp::endpoint endpoint;
  // Copies the raw socket address, family and port included, so IPv4 and IPv6 need no separate
  // branches; resize then sets its length.
  std::memcpy(endpoint.data(), address.get(), address.size);
  endpoint.resize(address.size);
  return endpoint;
}

}  // namespace

asio::awaitable<AsyncConnectedDestination> ConnectDestinationAsync(
    const Destination& destination, bool allow_private, std::chrono::milliseconds timeout) {
  auto executor = co_await asio::this_coro::executor;
  AsyncConnectedDestination result{tcp::socket(executor)};
  // Started once for everything: with a timeout of 10 s and a lookup that takes 4 s, all the
  // attempts together have 6 s left.
  asio::steady_timer timer(executor, timeout);

  ResolvedDestination resolved;
  if (destination.address) {
    resolved = AllowedDestinations({*destination.address}, allow_private);
  } else {
    const std::optional<std::vector<SocketAddress>> found =
        co_await LookUpNameAsync(destination.name, destination.port, timer);
    if (!found) {
      result.error = DestinationError::kTimedOut;
      co_return result;
    }
    resolved = AllowedDestinations(*found, allow_private);
  }
  result.error = resolved.error;

  for (const SocketAddress& address : resolved.addresses) {
    tcp::socket socket(executor);
    // Whichever finishes first cancels the other: index 0 is the connect, index 1 the timer.
    // Cancelling the wait does not move the timer's expiry, so the next attempt waits on the same
    // deadline.
    auto first = co_await (socket.async_connect(EndpointOf(address), kNoThrow) ||
                           timer.async_wait(kNoThrow));
    if (first.index() == 1) {
      result.error = DestinationError::kTimedOut;
      break;
    }
    const auto [error] = std::get<0>(first);
    if (error) {
      // Overwritten by each failure, so when no address answers the caller gets the last one's
      // error.
      result.error = DestinationErrorOf(error.value());
      continue;
    }
    // The connection works without the option too, so failing to set it does not fail the connect.
    asio::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    result.socket = std::move(socket);
    result.error = DestinationError::kNone;
    break;
  }
  co_return result;
}

}  // namespace halyard
