#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "server/io/async_packet_read.h"
#include "server/sessions/relay_traffic.h"
#include "tunnel/packet_decoder.h"
#include "tunnel/packet_writer.h"

namespace halyard {

// Largest payload of a relay packet, either way: clients send at most 3953 bytes and take at
// most 4096.
inline constexpr std::size_t kRelayPacketLimit = 4096;
// A relay's client packet buffer: room for a few whole packets, so one receive takes several.
inline constexpr std::size_t kRelayClientBuffer =
    4 * (kRequestHeaderSize + kCommandBlockSize + kRelayPacketLimit);

// How the server ends a relay's client connection: at once, gracefully (the end of the
// stream first, then a short wait for the client's close, so the last packets are not cut
// off by a reset), or with a reset, which the client passes on to its application (the
// destination's connection broke).
enum class RelayClose { kAtOnce, kGracefully, kReset };

// The client's side of a relay on the event loop: tunnel packets in and out without ever
// waiting. What the connection does not take yet stays queued; a packet that arrived in part
// must be completed within between_reads of its last piece (PartDue()).
class RelayClient {
 public:
  RelayClient(int fd, std::uint8_t command, std::chrono::milliseconds between_reads);

  int fd() const { return fd_; }
  // Counts the payload bytes read and queued from now on into `traffic`.
  void CountInto(RelayTraffic& traffic) { traffic_ = &traffic; }

  // The next packet from what is buffered or can be received now: kNotReadable while no
  // whole packet is there yet.
  AsyncPacketRead Read();
  bool HasBufferedPacket() const { return decoder_.HasWholePacket(); }
  const std::uint8_t* payload() { return decoder_.payload(); }
  std::size_t payload_size() const { return decoder_.payload_size(); }
  // When the rest of a packet that arrived in part is overdue; nothing between packets.
  std::optional<std::chrono::steady_clock::time_point> PartDue() const;
  // The packets received and not read yet go with the decoder, to read on elsewhere.
  PacketDecoder TakeDecoder() { return std::move(decoder_); }

  // Queues stream bytes as packets of at most kRelayPacketLimit bytes.
  void QueueStream(const std::uint8_t* data, std::size_t size);
  void QueueStream(std::string_view text) {
    QueueStream(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  }
  std::size_t pending() const { return writer_.bytes().size() - sent_; }
  std::span<const std::uint8_t> queued() const { return writer_.bytes().subspan(sent_); }

  // Sends what the connection takes now; false when it failed.
  bool SendSome();

 private:
  int fd_;
  CommandBlock block_;
  std::chrono::milliseconds between_reads_;
  PacketDecoder decoder_;
  std::chrono::steady_clock::time_point last_piece_;
  PacketWriter writer_{/*from_client=*/false};
  std::size_t sent_ = 0;  // bytes of writer_ already sent
  RelayTraffic* traffic_ = nullptr;
};

}  // namespace halyard
