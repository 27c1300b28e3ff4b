/*
 * Small coroutine steps for one TCP connection: waiting for input, sending, sharing the loop and
 * ending the connection. Both full sends try SendNow first and wait on the loop only for the rest,
 * while the linger and the pause are built on WaitReadable. Timed waits race the socket operation
 * against a timer, and whichever ends first cancels the other. Sockets and byte spans are held by
 * reference, so the caller must keep them alive until the coroutine has finished.
 */
#include "server/io/async_ops.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>

#include <array>
#include <cerrno>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "platform/socket.h"

namespace halyard {

namespace {

using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
// Errors come back as values. If they were thrown, || would take the failed side as no result and
// go on waiting for the other one.
constexpr auto kNoThrow = asio::experimental::as_tuple(asio::use_awaitable);

}  // namespace

asio::awaitable<bool> WaitReadable(tcp::socket& socket, IoClock::time_point until) {
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor, until);
  auto first =
      co_await (socket.async_wait(tcp::socket::wait_read, kNoThrow) || timer.async_wait(kNoThrow));
  // A wait cut short by a cancel (the relay ended, the socket closed) is no input.
  co_return first.index() == 0 && !std::get<0>(std::get<0>(first));
}

std::optional<std::size_t> SendNow(tcp::socket& socket, std::span<const std::uint8_t> bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_DONTWAIT keeps a full buffer from blocking the loop's thread, and MSG_NOSIGNAL turns a
    // broken connection into an error instead of a SIGPIPE that could end the process.
    ssize_t result = ::send(socket.native_handle(), bytes.data() + sent, bytes.size() - sent,
                            MSG_DONTWAIT | MSG_NOSIGNAL);
    if (result > 0) {
      sent += static_cast<std::size_t>(result);
    } else if (result < 0 && errno == EINTR) {
      continue;
    } else if (result < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A full buffer is no failure: the count so far is returned, which may be 0.
      break;
    } else {
      return std::nullopt;
    }
  }
  return sent;
}

asio::awaitable<asio::error_code> WriteAll(tcp::socket& socket,
                                           std::span<const std::uint8_t> bytes) {
  const std::optional<std::size_t> sent = SendNow(socket, bytes);
  if (!sent) co_return asio::error::broken_pipe;
  if (*sent == bytes.size()) co_return asio::error_code();
  // Goes on where SendNow stopped: with 6,000 of 10,000 bytes taken, this writes the 4,000 from
  // offset 6,000.
  auto [error, written] = co_await asio::async_write(
      socket, asio::buffer(bytes.data() + *sent, bytes.size() - *sent), kNoThrow);
  co_return error;
}

asio::awaitable<void> LoopShare::Moved(std::size_t bytes) {
  since_yield_ += bytes;
  // With moves of 64 KiB the sixteenth reaches 1 MiB and yields; the post puts this coroutine
  // behind the work already queued on its loop.
  if (since_yield_ < kShare) co_return;
  since_yield_ = 0;
  auto executor = co_await asio::this_coro::executor;
  co_await asio::post(executor, asio::use_awaitable);
}

asio::awaitable<bool> SendAll(tcp::socket& socket, std::span<const std::uint8_t> bytes,
                              IoClock::time_point until) {
  // Most answers fit the connection's buffer: no timer for those.
  const std::optional<std::size_t> sent = SendNow(socket, bytes);
  if (!sent) co_return false;
  if (*sent == bytes.size()) co_return true;
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor, until);
  auto first =
      co_await (asio::async_write(socket, asio::buffer(bytes.data() + *sent, bytes.size() - *sent),
                                  kNoThrow) ||
                timer.async_wait(kNoThrow));
  co_return first.index() == 0 && !std::get<0>(std::get<0>(first));
}

asio::awaitable<void> LingerAndClose(tcp::socket& socket, std::chrono::milliseconds grace) {
  asio::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  // One end time for all rounds, so data that keeps arriving does not restart the grace.
  const IoClock::time_point until = IoClock::now() + grace;
  std::array<std::uint8_t, 512> discard{};
  while (socket.is_open()) {
    const bool readable = co_await WaitReadable(socket, until);
    if (!readable) break;
    ssize_t received = ::recv(socket.native_handle(), discard.data(), discard.size(), MSG_DONTWAIT);
    // Zero is the peer's close. EAGAIN and EINTR only mean that nothing was read this time, so the
    // loop waits again.
    if (received == 0 || (received < 0 && errno != EAGAIN && errno != EINTR)) break;
  }
  socket.close(ignored);
}

void ResetAndClose(tcp::socket& socket) {
  if (!socket.is_open()) return;
  // Comes before the close because it needs the open descriptor.
  AbortConnection(socket.native_handle());
  asio::error_code ignored;
  socket.close(ignored);
}

asio::awaitable<bool> PauseUnlessHungUp(tcp::socket& socket, std::chrono::milliseconds delay) {
  const IoClock::time_point until = IoClock::now() + delay;
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer pause(executor);
  while (IoClock::now() < until) {
    const bool readable = co_await WaitReadable(socket, until);
    if (!readable) co_return true;
    if (!socket.is_open()) co_return false;
    // Readable: the peer's hang-up, or data that waits for its turn.
    pollfd watched{socket.native_handle(), POLLRDHUP, 0};
    if (::poll(&watched, 1, 0) != 0) co_return false;
    // Unread data keeps the socket readable, so without this sleep the loop would spin. A 200 ms
    // pause looks for a hang-up about every 50 ms, and the min keeps the last sleep from passing
    // `until`.
    pause.expires_at(std::min(until, IoClock::now() + std::chrono::milliseconds(50)));
    co_await pause.async_wait(kNoThrow);
  }
  co_return true;
}

}  // namespace halyard
