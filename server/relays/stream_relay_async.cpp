/*
 * Run drives two coroutines, one per direction, beside a third that waits on the relay's watch;
 * all of them share end_, and the two directions share client_open_. The first to meet a failure
 * or a limit calls End, which records the reason and cancels the waits on both sockets, and a
 * direction leaves once it finds end_ set after a co_await. A direction that merely runs out of
 * data returns without calling End, so the other goes on. RelayCloseFor turns the result of Run
 * into a RelayClose, which CloseRelayClient carries out on the client's socket.
 */
#include "server/relays/stream_relay_async.h"

#include <sys/socket.h>

#include <cerrno>
#include <memory>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "server/io/async_ops.h"
#include "server/io/async_packet_read.h"
#include "server/relays/relay_client.h"
#include "server/relays/relay_watch_async.h"
#include "tunnel/packet_writer.h"

namespace halyard {

namespace {

using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
// Errors come back as a value instead of an exception, so a wait cancelled by End resumes normally
// and can look at end_.
constexpr auto kNoThrow = asio::experimental::as_tuple(asio::use_awaitable);

// Destination data is received in large pieces, into one buffer per I/O thread: each receive
// and send costs a trip through the event loop, and at 64 KiB a bulk transfer ran about a
// tenth slower than on a thread of its own (bench/relay_scale).
constexpr std::size_t kReadChunk = 256 * 1024;

// Every relay on the thread shares this buffer, so its contents hold only until the next co_await:
// a caller must turn them into packets before it suspends.
std::uint8_t* ThreadReadBuffer() {
  // Allocated at the thread's first call and left uninitialized, which spares clearing 256 KiB;
  // only the bytes recv reports may be read.
  thread_local const std::unique_ptr<std::uint8_t[]> buffer =
      std::make_unique_for_overwrite<std::uint8_t[]>(kReadChunk);
  return buffer.get();
}

}  // namespace

StreamRelayAsync::StreamRelayAsync(tcp::socket& client, tcp::socket& destination,
                                   std::uint8_t command, const RelaySettings& settings,
                                   RelayWatch& watch, RelayTraffic& traffic)
    : StreamRelayAsync(client, destination, command, settings, watch, traffic,
                       PacketDecoder(kFromClient, kRelayPacketLimit, kRelayClientBuffer)) {}

// Sockets, settings, watch and traffic are kept by reference and must outlive Run.
StreamRelayAsync::StreamRelayAsync(tcp::socket& client, tcp::socket& destination,
                                   std::uint8_t command, const RelaySettings& settings,
                                   RelayWatch& watch, RelayTraffic& traffic, PacketDecoder decoder)
    : client_(client),
      destination_(destination),
      settings_(settings),
      watch_(watch),
      traffic_(traffic),
      decoder_(std::move(decoder)) {
  block_.command = command;
}

asio::awaitable<RelayEnd> StreamRelayAsync::Run() {
  // The directions must both finish, or the watch must, and whichever side of the || is done first
  // cancels the other. If nobody called End, end_ is still empty and both sides closed in order.
  co_await ((ClientToDestination() && DestinationToClient()) || Watch());
  co_return end_.value_or(RelayEnd::kDestinationClosed);
}

void StreamRelayAsync::End(RelayEnd end) {
  // The first reason wins: the cancels below make other waits fail, and those failures must not
  // replace the cause.
  if (end_) return;
  end_ = end;
  asio::error_code ignored;
  client_.cancel(ignored);
  destination_.cancel(ignored);
}

asio::awaitable<void> StreamRelayAsync::ClientToDestination() {
  const AsyncReadLimits limits{settings_.between_reads, std::nullopt};
  for (;;) {
    AsyncPacketRead read = co_await ReadPacket(client_, decoder_, /*whole_room=*/true, limits);
    // Checked before the read's status, since a read cancelled by End would otherwise pass for a
    // failure of the client.
    if (end_) co_return;
    if (!read.ok()) {
      // Only an end between packets is the client's end of its sending.
      if (read.status != ReadStatus::kClosed || read.mid_packet) co_return End(RelayEnd::kFailed);
      // Tells DestinationToClient that the client has finished, so that it doesn't shut down the
      // client's socket when the destination ends too.
      client_open_ = false;
      watch_.Touch();
      decoder_.Release();
      // Everything it sent was delivered: the end travels on.
      ::shutdown(destination_.native_handle(), SHUT_WR);
      watch_.HalfClosed();
      co_return;
    }
    watch_.Touch();
    traffic_.AddFromClient(decoder_.payload_size());
    // A view into the decoder's buffer; it stays valid because the next packet isn't read until
    // this write is over.
    const std::span<const std::uint8_t> payload(decoder_.payload(), decoder_.payload_size());
    const asio::error_code error = co_await WriteAll(destination_, payload);
    if (end_) co_return;
    if (error) co_return End(RelayEnd::kDestinationReset);
    watch_.Touch();
    co_await share_.Moved(payload.size());
    if (end_) co_return;
  }
}

asio::awaitable<void> StreamRelayAsync::DestinationToClient() {
  PacketWriter writer(/*from_client=*/false);
  for (;;) {
    std::uint8_t* buffer = ThreadReadBuffer();
    // Receiving without waiting lets the shared buffer be filled and emptied with no suspension in
    // between.
    ssize_t received = ::recv(destination_.native_handle(), buffer, kReadChunk, MSG_DONTWAIT);
    if (received > 0) {
      watch_.Touch();
      writer.AppendSplit(block_, buffer, static_cast<std::size_t>(received), kRelayPacketLimit);
      // Counts the destination's bytes without packet framing, while share_ below is told the
      // framed size that was written.
      traffic_.AddToClient(static_cast<std::size_t>(received));
      const std::span<const std::uint8_t> packets = writer.bytes();
      const asio::error_code error = co_await WriteAll(client_, packets);
      // Only now, because `packets` points into the writer's own bytes.
      writer.Clear();
      if (end_) co_return;
      if (error) co_return End(RelayEnd::kFailed);
      watch_.Touch();
      co_await share_.Moved(packets.size());
      if (end_) co_return;
      continue;
    }
    if (received == 0) {
      // Everything the destination sent was delivered: its end travels on to a client
      // that may still send.
      if (client_open_) {
        watch_.EndingToClient();
        ::shutdown(client_.native_handle(), SHUT_WR);
        watch_.HalfClosed();
      }
      co_return;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) co_return End(RelayEnd::kDestinationReset);
    // Reached only when the socket is drained and all packets are sent, so an idle relay gives up
    // its packet memory.
    writer.ReleaseIdleBuffer();
    // Waits for readiness without reading, so no buffer is tied up meanwhile; the recv at the top
    // of the loop fetches the data.
    auto [error] = co_await destination_.async_wait(tcp::socket::wait_read, kNoThrow);
    if (end_) co_return;
    if (error) co_return End(RelayEnd::kFailed);
  }
}

// Only the destination's own endings are passed on in kind; kFailed, for one, falls to the default
// and gives kAtOnce.
RelayClose RelayCloseFor(RelayEnd end) {
  switch (end) {
    case RelayEnd::kDestinationClosed:
      return RelayClose::kGracefully;
    case RelayEnd::kDestinationReset:
      return RelayClose::kReset;
    default:
      return RelayClose::kAtOnce;
  }
}

asio::awaitable<void> CloseRelayClient(tcp::socket& client, RelayClose close,
                                       const RelaySettings& settings) {
  switch (close) {
    case RelayClose::kGracefully:
      co_await LingerAndClose(client, settings.close_grace);
      break;
    case RelayClose::kReset:
      ResetAndClose(client);
      break;
    // The socket is left as it is, for its owner to close.
    case RelayClose::kAtOnce:
      break;
  }
}

asio::awaitable<void> StreamRelayAsync::Watch() {
  // A reason from the watch has to go through End, which wakes both directions.
  const std::optional<RelayEnd> end = co_await WatchRelay(watch_);
  if (end) End(*end);  // else both directions are over
}

}  // namespace halyard
