#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "tunnel/byte_buffer.h"
#include "tunnel/envelope.h"
#include "tunnel/stream_io.h"

namespace halyard {

struct FlushResult {
  enum class Status { kSent, kNotWritable, kSendFailed };
  Status status = Status::kSent;
  long send_result = 0;  // what the send returned (the byte count when sent)
  bool ok() const { return status == Status::kSent; }
};

// Builds packets (plain header, complemented block and payload) and sends what it holds
// in one go. Every channel uses it: the control connection, the relays and the server.
class PacketWriter {
 public:
  // `from_client`: packets start with the 120-byte request header, else the 41-byte
  // response header. `complemented` is false only for the server list.
  explicit PacketWriter(bool from_client, bool complemented = true);

  // Queues one packet carrying `length` payload bytes; block.length is set from it.
  void Append(CommandBlock block, const std::uint8_t* payload, std::size_t length);
  // Queues `length` bytes cut into packets of at most `max_payload` bytes each.
  void AppendSplit(const CommandBlock& block, const std::uint8_t* payload, std::size_t length,
                   std::size_t max_payload);

  // Waits up to `writable_timeout` for the connection to take data (a connection whose sends
  // wait for room themselves is not asked first), then sends everything queued and empties
  // the queue (whatever the outcome).
  FlushResult Flush(StreamIo& io, std::chrono::milliseconds writable_timeout);

  std::span<const std::uint8_t> bytes() const { return bytes_.span(); }
  std::vector<std::uint8_t> CopyBytes() const {
    return {bytes_.span().begin(), bytes_.span().end()};
  }
  void Clear() { bytes_.clear(); }
  // Hands the memory back while nothing is queued (an idle connection).
  void ReleaseIdleBuffer() {
    if (bytes_.empty()) bytes_.release();
  }

 private:
  bool from_client_;
  bool complemented_;
  ByteBuffer bytes_;
};

}  // namespace halyard
