/*
 * Moves bytes from a socket into a packet decoder until one packet is whole or the read fails.
 * Each round asks the decoder first, then receives without blocking, and waits on the loop only
 * when the socket is empty. The decoder keeps a partial packet between rounds, so the same one
 * must serve all reads of a connection.
 */
#include "server/io/async_packet_read.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

namespace halyard {

asio::awaitable<AsyncPacketRead> ReadPacket(asio::ip::tcp::socket& socket, PacketDecoder& decoder,
                                            bool whole_room, const AsyncReadLimits& limits) {
  for (;;) {
    // Taken before the decoder changes in this round; it picks the time limit and is reported with
    // a failure.
    const bool mid_packet = decoder.buffered() > 0;
    if (decoder.HasWholePacket()) {
      PacketDecoder::Status status = decoder.Next();
      if (status == PacketDecoder::Status::kPacket) co_return AsyncPacketRead{};
      if (status == PacketDecoder::Status::kTooLong) {
        co_return AsyncPacketRead{ReadStatus::kTooLong, true};
      }
    }
    std::span<std::uint8_t> room = decoder.Room(whole_room);
    ssize_t received = ::recv(socket.native_handle(), room.data(), room.size(), MSG_DONTWAIT);
    if (received > 0) {
      decoder.Received(static_cast<std::size_t>(received));
      continue;
    }
    if (received == 0) co_return AsyncPacketRead{ReadStatus::kClosed, mid_packet};
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      co_return AsyncPacketRead{ReadStatus::kReceiveFailed, mid_packet};
    }
    // Nothing there: an idle connection holds no buffer while it waits.
    if (!mid_packet) decoder.Release();
    std::optional<IoClock::time_point> until = limits.deadline;
    if (mid_packet) {
      // Counted anew at each wait, but the deadline still caps it: with 4 s left and `between` at
      // 15 s, the wait ends after 4 s.
      const IoClock::time_point part_due = IoClock::now() + limits.between;
      until = until ? std::min(*until, part_due) : part_due;
    }
    if (until) {
      const IoClock::time_point wait_until = *until;
      const bool readable = co_await WaitReadable(socket, wait_until);
      if (!readable) {
        // The status tells a packet that stalled partway from one that never began.
        co_return AsyncPacketRead{mid_packet ? ReadStatus::kTimedOut : ReadStatus::kNotReadable,
                                  mid_packet};
      }
    } else {
      auto [error] = co_await socket.async_wait(asio::ip::tcp::socket::wait_read,
                                                asio::experimental::as_tuple(asio::use_awaitable));
      if (error) co_return AsyncPacketRead{ReadStatus::kReceiveFailed, mid_packet};
    }
  }
}

}  // namespace halyard
