/*
 * Queues outgoing packets back to back in one buffer and sends them with a single call. Append
 * lays down header, command block and payload; AppendSplit cuts a long payload into several Append
 * calls; Flush sends the queue and empties it.
 */
#include "tunnel/packet_writer.h"

#include <algorithm>
#include <cstring>

#include "tunnel/complement_copy.h"

namespace halyard {

PacketWriter::PacketWriter(bool from_client, bool complemented)
    : from_client_(from_client), complemented_(complemented) {}

// The block is taken by value, so setting its length leaves the caller's copy alone. That field
// has 16 bits: one packet can announce at most 65535 bytes.
void PacketWriter::Append(CommandBlock block, const std::uint8_t* payload, std::size_t length) {
  std::size_t header_size = from_client_ ? kRequestHeaderSize : kResponseHeaderSize;
  std::size_t start = bytes_.size();
  bytes_.resize(start + header_size + kCommandBlockSize + length);
  std::uint8_t* out = bytes_.data() + start;
  if (from_client_) {
    BuildRequestHeader(out);
  } else {
    // Copies the 41 characters without the terminating zero.
    std::memcpy(out, kResponseHeaderText, kResponseHeaderSize);
  }
  block.length = static_cast<std::uint16_t>(length);
  std::uint8_t* encoded = out + header_size;
  block.Encode(encoded);
  std::uint8_t* payload_out = encoded + kCommandBlockSize;
  if (!complemented_) {
    if (length > 0) std::memcpy(payload_out, payload, length);
    return;
  }
  // Only now, after Encode has written plain bytes; the header before the block stays plain.
  ComplementBytes(encoded, kCommandBlockSize);
  // The payload is complemented as it is copied, in one pass.
  if (length > 0) CopyComplemented(payload_out, payload, length);
}

void PacketWriter::AppendSplit(const CommandBlock& block, const std::uint8_t* payload,
                               std::size_t length, std::size_t max_payload) {
  const std::size_t header_size = from_client_ ? kRequestHeaderSize : kResponseHeaderSize;
  // Rounds up: 10000 bytes at 4096 give 14095 / 4096 = 3 packets, of 4096, 4096 and 1808.
  // max_payload must be above zero.
  const std::size_t pieces = std::max<std::size_t>(1, (length + max_payload - 1) / max_payload);
  bytes_.reserve(bytes_.size() + pieces * (header_size + kCommandBlockSize) + length);
  std::size_t offset = 0;
  // The body runs once even for length 0, which queues one packet without payload.
  do {
    std::size_t piece = std::min(max_payload, length - offset);
    Append(block, payload + offset, piece);
    offset += piece;
  } while (offset < length);
}

FlushResult PacketWriter::Flush(StreamIo& io, std::chrono::milliseconds writable_timeout) {
  FlushResult result;
  if (!io.SendWaitsForRoom() && io.WaitWritable(writable_timeout) != 0) {
    result.status = FlushResult::Status::kNotWritable;
  } else {
    result.send_result = io.Send(bytes_.data(), bytes_.size());
    if (result.send_result <= 0) result.status = FlushResult::Status::kSendFailed;
  }
  // Emptied after a failure too, so a later Flush never repeats these packets.
  bytes_.clear();
  return result;
}

}  // namespace halyard
