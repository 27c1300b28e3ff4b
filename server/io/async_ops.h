#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

namespace halyard {

using IoClock = std::chrono::steady_clock;

// Waits until the connection has something to report (data, its end or an error) or `until`
// passes. True when it has; false when the time ran out or the wait was cancelled.
asio::awaitable<bool> WaitReadable(asio::ip::tcp::socket& socket, IoClock::time_point until);

// What of `bytes` the connection's buffer takes at once, without waiting: the count sent, or
// nothing when the connection failed.
std::optional<std::size_t> SendNow(asio::ip::tcp::socket& socket,
                                   std::span<const std::uint8_t> bytes);

// Sends all of `bytes`, waiting on the loop only for what the connection's buffer did not take
// at once (which saves a trip through the loop per send while the peer keeps up). An error
// when the connection failed or the wait was cancelled.
asio::awaitable<asio::error_code> WriteAll(asio::ip::tcp::socket& socket,
                                           std::span<const std::uint8_t> bytes);

// Shares the loop between busy connections: sends that finish at once give the loop no turn,
// so a connection yields once it has moved a share of bytes since its last yield.
class LoopShare {
 public:
  asio::awaitable<void> Moved(std::size_t bytes);

 private:
  static constexpr std::size_t kShare = 1024 * 1024;
  std::size_t since_yield_ = 0;
};

// Sends all of `bytes` by `until`: false when the connection failed or the time ran out. The
// connection's own buffer takes what it can at once; only the rest waits.
asio::awaitable<bool> SendAll(asio::ip::tcp::socket& socket, std::span<const std::uint8_t> bytes,
                              IoClock::time_point until);

// Ends the sending side, then reads and drops what the peer still sends until it closes or
// `grace` passes, so that the last packets are not cut off by a reset; closes the socket.
asio::awaitable<void> LingerAndClose(asio::ip::tcp::socket& socket,
                                     std::chrono::milliseconds grace);

// Closes with a reset, which the peer sees as a broken connection.
void ResetAndClose(asio::ip::tcp::socket& socket);

// Holds an answer back for `delay`. Ends early when the peer hangs up (or the socket is
// closed), so a pause never holds a connection that is gone; data the peer sends meanwhile
// waits in the socket. False when the pause ended early.
asio::awaitable<bool> PauseUnlessHungUp(asio::ip::tcp::socket& socket,
                                        std::chrono::milliseconds delay);

}  // namespace halyard
