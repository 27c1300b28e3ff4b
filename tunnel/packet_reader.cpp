#include "tunnel/packet_reader.h"

#include <algorithm>
#include <cstring>

namespace halyard {

namespace {

constexpr std::size_t kBufferedCapacity = 64 * 1024;

// The wait before the next receive: `limit` cut to what is left until the deadline; nothing
// (no wait) when neither applies; a negative time when the deadline has passed.
std::optional<std::chrono::milliseconds> WaitBefore(
    std::optional<std::chrono::milliseconds> limit,
    const std::optional<std::chrono::steady_clock::time_point>& deadline) {
  if (!deadline) return limit;
  auto left =
      std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return std::chrono::milliseconds(-1);
  return limit ? std::min(*limit, left) : left;
}

}  // namespace

PacketReader::PacketReader(PacketFormat format, std::size_t max_length, bool buffered)
    : format_(format), max_length_(max_length), buffered_(buffered) {
  std::size_t packet_room = format_.header_size + kCommandBlockSize + max_length_;
  buffer_.resize(buffered_ ? std::max(packet_room, kBufferedCapacity) : packet_room);
}

bool PacketReader::HasBufferedPacket() const {
  std::size_t prefix = format_.header_size + kCommandBlockSize;
  if (end_ - begin_ < prefix) return false;
  std::uint8_t block[kCommandBlockSize];
  std::memcpy(block, buffer_.data() + begin_ + format_.header_size, kCommandBlockSize);
  if (format_.complemented) CBaseFunction::Complement(block, kCommandBlockSize);
  std::size_t length = ReadBlockLength(block, kCommandBlockSize);
  return length > max_length_ || end_ - begin_ >= prefix + length;
}

bool PacketReader::Fill(StreamIo& io, std::size_t count, const ReadTimeouts& timeouts,
                        bool& first_receive, const std::atomic<bool>* stop, ReadResult& result) {
  if (begin_ + count > buffer_.size()) {  // move the unread bytes to the front
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  while (end_ - begin_ < count) {
    if (stop != nullptr && stop->load(std::memory_order_acquire)) {
      result.status = ReadStatus::kStopped;
      return false;
    }
    std::optional<std::chrono::milliseconds> wait =
        WaitBefore(first_receive ? timeouts.first : timeouts.between, timeouts.deadline);
    if (wait && (wait->count() < 0 || io.WaitReadable(*wait) != 0)) {
      result.status = first_receive ? ReadStatus::kNotReadable : ReadStatus::kTimedOut;
      return false;
    }
    first_receive = false;
    std::size_t want = buffered_ ? buffer_.size() - end_ : count - (end_ - begin_);
    long received = io.Receive(buffer_.data() + end_, want);
    result.last_receive = received;
    if (received < 0) {
      result.status = ReadStatus::kReceiveFailed;
      return false;
    }
    if (received == 0) {
      result.status = ReadStatus::kClosed;
      return false;
    }
    end_ += static_cast<std::size_t>(received);
  }
  return true;
}

ReadResult PacketReader::Read(StreamIo& io, const ReadTimeouts& timeouts,
                              const std::atomic<bool>* stop) {
  ReadResult result;
  payload_size_ = 0;
  if (begin_ == end_) begin_ = end_ = 0;
  bool first_receive = begin_ == end_;
  std::size_t prefix = format_.header_size + kCommandBlockSize;

  result.phase = ReadPhase::kPrefix;
  if (!Fill(io, prefix, timeouts, first_receive, stop, result)) {
    result.mid_packet = end_ > begin_;
    return result;
  }
  std::uint8_t* block = buffer_.data() + begin_ + format_.header_size;
  if (format_.complemented) CBaseFunction::Complement(block, kCommandBlockSize);
  result.block = CommandBlock::Decode(block);
  std::size_t length = result.block.length;
  if (length > max_length_) {
    // Only the prefix is taken: a caller that treats the refused block as one without payload
    // (the relays do so for a length that arrived as two zero bytes) reads on from the bytes
    // that follow it, buffered or not.
    begin_ += prefix;
    result.status = ReadStatus::kTooLong;
    return result;
  }

  result.phase = ReadPhase::kPayload;
  // A failed read leaves the stream unusable; callers end the connection.
  if (!Fill(io, prefix + length, timeouts, first_receive, stop, result)) {
    result.mid_packet = true;
    return result;
  }
  payload_offset_ = begin_ + prefix;
  payload_size_ = length;
  if (format_.complemented) CBaseFunction::Complement(payload(), length);
  begin_ += prefix + length;
  return result;
}

}  // namespace halyard
