#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "tunnel/envelope.h"
#include "tunnel/packet_decoder.h"
#include "tunnel/stream_io.h"

namespace halyard {

enum class ReadStatus {
  kPacket,         // a whole packet is in payload()
  kNotReadable,    // the first wait ran out or failed; nothing was read
  kReceiveFailed,  // a receive returned less than 0 (last_receive)
  kClosed,         // a receive returned 0: the peer closed
  kTimedOut,       // the wait between two partial reads ran out
  kTooLong,        // the block's length is above the reader's limit (length); its prefix is
                   // consumed, the bytes after it are left for the next Read
  kStopped,        // the stop flag was set
};
enum class ReadPhase { kPrefix, kPayload };

struct ReadResult {
  ReadStatus status = ReadStatus::kPacket;
  ReadPhase phase = ReadPhase::kPrefix;  // which part of the packet was being read
  long last_receive = 0;                 // what the last receive call returned
  CommandBlock block;                    // decoded (complement undone) once the prefix is in
  bool mid_packet = false;               // bytes of this packet had arrived when it failed
  bool ok() const { return status == ReadStatus::kPacket; }
};

struct ReadTimeouts {
  // Wait before the first receive of a packet when nothing is buffered; nullopt when the
  // caller has already waited for data.
  std::optional<std::chrono::milliseconds> first{};
  // Wait before every further receive of the packet; nullopt blocks in the receive.
  std::optional<std::chrono::milliseconds> between{};
  // When set, the whole packet must be in by then, however its bytes trickle in: each wait
  // is cut to it, and a packet still short of it fails (kNotReadable before its first
  // receive, kTimedOut after).
  std::optional<std::chrono::steady_clock::time_point> deadline{};
};

// Reads one packet after another from a connection, waiting as it goes: the blocking side
// of PacketDecoder. Every channel uses it: the control connection, the relays, the server
// list download and the reference server.
//
// Unbuffered, each receive asks for exactly the bytes still missing, so nothing of the next
// packet is taken from the socket. Buffered, each receive takes what the socket holds (up
// to the buffer) and later packets are served from it first.
class PacketReader {
 public:
  PacketReader(PacketFormat format, std::size_t max_length, bool buffered);

  ReadResult Read(StreamIo& io, const ReadTimeouts& timeouts,
                  const std::atomic<bool>* stop = nullptr);

  // The payload of the last packet read, complement undone. Valid until the next Read.
  std::uint8_t* payload() { return decoder_.payload(); }
  std::size_t payload_size() const { return decoder_.payload_size(); }
  // True when a whole packet is already buffered, so no wait is needed before Read.
  bool HasBufferedPacket() const { return decoder_.HasWholePacket(); }
  // Hands the buffer back while nothing is buffered (an idle connection); the next Read
  // takes a new one.
  void ReleaseIdleBuffer() { decoder_.Release(); }

 private:
  bool buffered_;
  PacketDecoder decoder_;
};

}  // namespace halyard
