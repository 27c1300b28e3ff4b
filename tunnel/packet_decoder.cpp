#include "tunnel/packet_decoder.h"

#include <algorithm>
#include <cstring>

namespace halyard {

PacketDecoder::PacketDecoder(PacketFormat format, std::size_t max_length, std::size_t capacity)
    : format_(format),
      max_length_(max_length),
      capacity_(std::max(capacity, format.header_size + kCommandBlockSize + max_length)) {}

std::size_t PacketDecoder::AnnouncedLength() const {
  std::uint8_t block[kCommandBlockSize];
  std::memcpy(block, buffer_.get() + begin_ + format_.header_size, kCommandBlockSize);
  if (format_.complemented) ComplementBytes(block, kCommandBlockSize);
  return ReadBlockLength(block, kCommandBlockSize);
}

std::size_t PacketDecoder::Missing() const {
  const std::size_t have = buffered();
  if (have < prefix_size()) return prefix_size() - have;
  const std::size_t length = AnnouncedLength();
  if (length > max_length_) return 0;
  return have >= prefix_size() + length ? 0 : prefix_size() + length - have;
}

std::span<std::uint8_t> PacketDecoder::Room(bool whole_room) {
  if (!buffer_) {
    buffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(capacity_);
    begin_ = end_ = 0;
  }
  if (begin_ == end_) begin_ = end_ = 0;
  const std::size_t missing = Missing();
  // The whole packet must fit behind begin_; a full buffer needs room for more as well.
  if (begin_ > 0 && (end_ + missing > capacity_ || (whole_room && end_ == capacity_))) {
    std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  const std::size_t size = whole_room ? capacity_ - end_ : std::min(missing, capacity_ - end_);
  return {buffer_.get() + end_, size};
}

void PacketDecoder::Received(std::size_t count) { end_ += count; }

PacketDecoder::Status PacketDecoder::Next() {
  payload_size_ = 0;
  if (buffered() < prefix_size()) return Status::kNeedMore;
  std::uint8_t* block = buffer_.get() + begin_ + format_.header_size;
  std::uint8_t plain[kCommandBlockSize];
  std::memcpy(plain, block, kCommandBlockSize);
  if (format_.complemented) ComplementBytes(plain, kCommandBlockSize);
  block_ = CommandBlock::Decode(plain);
  const std::size_t length = block_.length;
  if (length > max_length_) {
    // Only the prefix is taken: a caller that treats the refused block as one without payload
    // (the relays do so for a length that arrived as two zero bytes) reads on from the bytes
    // that follow it.
    begin_ += prefix_size();
    return Status::kTooLong;
  }
  if (buffered() < prefix_size() + length) return Status::kNeedMore;
  payload_offset_ = begin_ + prefix_size();
  payload_size_ = length;
  if (format_.complemented) ComplementBytes(payload(), length);
  begin_ += prefix_size() + length;
  return Status::kPacket;
}

void PacketDecoder::Release() {
  if (buffered() != 0) return;
  buffer_.reset();
  begin_ = end_ = 0;
  payload_size_ = 0;
}

}  // namespace halyard
