/*
 * Races a resolver query against the caller's timer and converts the endpoints found. The caller
 * sets the timer's expiry beforehand.
 */
#include "server/relays/name_lookup_async.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace halyard {

using namespace asio::experimental::awaitable_operators;

asio::awaitable<std::optional<std::vector<SocketAddress>>> LookUpNameAsync(
    const std::string& name, std::uint16_t port, asio::steady_timer& timer) {
  // Errors come back as values instead of exceptions. The || operator waits for the first
  // operation that does not throw, so a failed lookup ends the race at once rather than running on
  // to the timer.
  constexpr auto kNoThrow = asio::experimental::as_tuple(asio::use_awaitable);
  auto executor = co_await asio::this_coro::executor;
  asio::ip::tcp::resolver resolver(executor);
  const std::string service = std::to_string(port);
  auto first =
      co_await (resolver.async_resolve(name, service, kNoThrow) || timer.async_wait(kNoThrow));
  // Index 1 is the timer; its error is not examined, so cancelling it also gives nullopt.
  if (first.index() == 1) co_return std::nullopt;
  std::vector<SocketAddress> addresses;
  auto& [error, found] = std::get<0>(first);
  if (error) co_return addresses;
  for (const auto& entry : found) {
    const asio::ip::tcp::endpoint endpoint = entry.endpoint();
    if (std::optional<SocketAddress> address =
            SocketAddress::From(endpoint.data(), static_cast<socklen_t>(endpoint.size()))) {
      addresses.push_back(*address);
    }
  }
  co_return addresses;
}

}  // namespace halyard
