#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "tunnel/envelope.h"
#include "tunnel/stream_io.h"

namespace halyard {

// How the packets of one direction of a channel look on the wire.
struct PacketFormat {
  std::size_t header_size;  // plain bytes before the block: 41 from a server, 120 from a client
  bool complemented;        // block and payload complemented (every channel but the list download)
};
inline constexpr PacketFormat kFromServer{kResponseHeaderSize, true};
inline constexpr PacketFormat kFromClient{kRequestHeaderSize, true};
inline constexpr PacketFormat kListDownload{kResponseHeaderSize, false};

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

// Reads one packet after another from a connection: the plain header (ignored), the
// command block and its payload. Every channel uses it: the control connection, the
// relays, the server list download and the reference server.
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
  std::uint8_t* payload() { return buffer_.data() + payload_offset_; }
  std::size_t payload_size() const { return payload_size_; }
  // True when a whole packet is already buffered, so no wait is needed before Read.
  bool HasBufferedPacket() const;

 private:
  // Makes `count` bytes available from begin_; false with `result` filled on failure.
  bool Fill(StreamIo& io, std::size_t count, const ReadTimeouts& timeouts, bool& first_receive,
            const std::atomic<bool>* stop, ReadResult& result);

  PacketFormat format_;
  std::size_t max_length_;
  bool buffered_;
  std::vector<std::uint8_t> buffer_;
  std::size_t begin_ = 0;  // first unread byte
  std::size_t end_ = 0;    // one past the last received byte
  std::size_t payload_offset_ = 0;
  std::size_t payload_size_ = 0;
};

}  // namespace halyard
