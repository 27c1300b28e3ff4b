#pragma once

#include <chrono>
#include <optional>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "server/io/async_ops.h"
#include "tunnel/packet_decoder.h"
#include "tunnel/packet_reader.h"

namespace halyard {

struct AsyncPacketRead {
  ReadStatus status = ReadStatus::kPacket;
  bool mid_packet = false;  // bytes of this packet had arrived when it failed
  bool ok() const { return status == ReadStatus::kPacket; }
};

// How long the reads of one packet may wait.
struct AsyncReadLimits {
  // Between two partial reads of a packet: the parts of one packet come close together.
  std::chrono::milliseconds between{15'000};
  // When set, the whole packet must be in by then, however its bytes trickle in.
  std::optional<IoClock::time_point> deadline;
};

// Reads the next packet from `socket` into `decoder` (the event loop's side of the decoder
// the blocking PacketReader drives): a packet already buffered is given at once. With
// `whole_room` false each receive asks only for what the packet lacks, so nothing behind it
// is taken from the socket. The first wait of a packet has no limit but the deadline.
asio::awaitable<AsyncPacketRead> ReadPacket(asio::ip::tcp::socket& socket, PacketDecoder& decoder,
                                            bool whole_room, const AsyncReadLimits& limits);

}  // namespace halyard
