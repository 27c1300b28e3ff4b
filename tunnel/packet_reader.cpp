/*
 * Pulls packets one at a time off a connection, blocking as needed. Read asks the decoder first
 * and turns to the connection only when bytes are lacking: it waits, receives straight into the
 * decoder's buffer, reports the count and asks again. Leftover bytes stay in the decoder between
 * calls, so a reader belongs to one connection.
 */
#include "tunnel/packet_reader.h"

#include <algorithm>

namespace halyard {

namespace {

constexpr std::size_t kBufferedCapacity = 64 * 1024;

// The wait before the next receive: `limit` cut to what is left until the deadline; nothing
// (no wait) when neither applies; a negative time when the deadline has passed.
std::optional<std::chrono::milliseconds> WaitBefore(
    std::optional<std::chrono::milliseconds> limit,
    const std::optional<std::chrono::steady_clock::time_point>& deadline) {
  if (!deadline) return limit;
  // Rounded up, so 0.3 ms left still gives a 1 ms wait instead of counting as passed.
  auto left =
      std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return std::chrono::milliseconds(-1);
  return limit ? std::min(*limit, left) : left;
}

}  // namespace

// Unbuffered passes 0, which the decoder raises to one whole packet: 41 + 23 + 4095 = 4159 bytes
// for a list download limited to 4095.
PacketReader::PacketReader(PacketFormat format, std::size_t max_length, bool buffered)
    : buffered_(buffered), decoder_(format, max_length, buffered ? kBufferedCapacity : 0) {}

ReadResult PacketReader::Read(StreamIo& io, const ReadTimeouts& timeouts,
                              const std::atomic<bool>* stop) {
  ReadResult result;
  // Leftover bytes mean the packet has already begun, so the between limit applies from the start
  // and running out gives kTimedOut.
  bool first_receive = decoder_.buffered() == 0;
  for (;;) {
    const PacketDecoder::Status status = decoder_.Next();
    if (status == PacketDecoder::Status::kPacket) {
      result.phase = ReadPhase::kPayload;
      result.block = decoder_.block();
      return result;
    }
    if (status == PacketDecoder::Status::kTooLong) {
      result.status = ReadStatus::kTooLong;
      result.block = decoder_.block();
      return result;
    }
    // A failed read leaves the stream unusable; callers end the connection.
    auto fail = [&](ReadStatus failure) {
      result.status = failure;
      if (decoder_.HasPrefix()) {
        result.phase = ReadPhase::kPayload;
        result.block = decoder_.block();
      }
      result.mid_packet = decoder_.buffered() > 0;
      return result;
    };
    // Looked at only before each wait, so setting the flag does not by itself end a wait or
    // receive in progress.
    if (stop != nullptr && stop->load(std::memory_order_acquire)) return fail(ReadStatus::kStopped);
    std::optional<std::chrono::milliseconds> wait =
        WaitBefore(first_receive ? timeouts.first : timeouts.between, timeouts.deadline);
    if (wait && (wait->count() < 0 || io.WaitReadable(*wait) != 0)) {
      return fail(first_receive ? ReadStatus::kNotReadable : ReadStatus::kTimedOut);
    }
    first_receive = false;
    std::span<std::uint8_t> room = decoder_.Room(buffered_);
    long received = io.Receive(room.data(), room.size());
    result.last_receive = received;
    if (received < 0) return fail(ReadStatus::kReceiveFailed);
    // Next() has just asked for more, so the room was not empty and 0 means the peer closed.
    if (received == 0) return fail(ReadStatus::kClosed);
    decoder_.Received(static_cast<std::size_t>(received));
  }
}

}  // namespace halyard
