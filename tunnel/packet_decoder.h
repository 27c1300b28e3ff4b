#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "tunnel/envelope.h"

namespace halyard {

// How the packets of one direction of a channel look on the wire.
struct PacketFormat {
  std::size_t header_size;  // plain bytes before the block: 41 from a server, 120 from a client
  bool complemented;        // block and payload complemented (every channel but the list download)
};
inline constexpr PacketFormat kFromServer{kResponseHeaderSize, true};
inline constexpr PacketFormat kFromClient{kRequestHeaderSize, true};
inline constexpr PacketFormat kListDownload{kResponseHeaderSize, false};

// Turns the bytes of one direction, received in whatever pieces, into packets: the plain
// header (ignored), the command block and its payload. It never waits and never touches a
// socket: the caller receives into Room() and reports what came with Received(). The
// blocking PacketReader of the clients' threads and the service's event loop both use it.
//
// Its buffer is taken at the first Room() and handed back by Release() while nothing is
// buffered, so an idle connection holds none.
class PacketDecoder {
 public:
  // `capacity`: the buffer's size, at least one whole packet of `max_length`.
  PacketDecoder(PacketFormat format, std::size_t max_length, std::size_t capacity);

  enum class Status {
    kNeedMore,  // the packet is not in whole yet
    kPacket,    // a whole packet: block() and payload()
    kTooLong,   // the block's length is above the limit (block()); only its prefix is taken
  };

  // Where the next receive may write. `whole_room`: all the free space (later packets are
  // taken too); otherwise exactly what the current packet still lacks, so nothing of the
  // next packet is taken from the connection.
  std::span<std::uint8_t> Room(bool whole_room);
  void Received(std::size_t count);

  // The next packet from what is buffered. After kPacket the payload (complement undone) is
  // valid until the next Room() or Next().
  Status Next();
  const CommandBlock& block() const { return block_; }
  std::uint8_t* payload() { return buffer_.get() + payload_offset_; }
  std::size_t payload_size() const { return payload_size_; }

  // Bytes the current packet still lacks before Next() can give it (or refuse it).
  std::size_t Missing() const;
  // True when Next() would give a packet (or refuse one) without more bytes.
  bool HasWholePacket() const { return buffered() > 0 && Missing() == 0; }
  // True when the current packet's header and block are in (block() is then decoded by the
  // last Next()).
  bool HasPrefix() const { return buffered() >= prefix_size(); }
  std::size_t buffered() const { return end_ - begin_; }
  // Hands the buffer back when nothing is buffered; the next Room() takes a new one.
  void Release();

 private:
  std::size_t prefix_size() const { return format_.header_size + kCommandBlockSize; }
  // The length announced by the buffered block; call only with the prefix in.
  std::size_t AnnouncedLength() const;

  PacketFormat format_;
  std::size_t max_length_;
  std::size_t capacity_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t begin_ = 0;  // first unread byte
  std::size_t end_ = 0;    // one past the last received byte
  CommandBlock block_;
  std::size_t payload_offset_ = 0;
  std::size_t payload_size_ = 0;
};

}  // namespace halyard
