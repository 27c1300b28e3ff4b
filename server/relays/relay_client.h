#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "server/sessions/relay_traffic.h"
#include "tunnel/packet_reader.h"
#include "tunnel/packet_writer.h"

namespace halyard {

// Largest payload of a relay packet, either way: clients send at most 3953 bytes and take at
// most 4096.
inline constexpr std::size_t kRelayPacketLimit = 4096;

// How the server ends a relay's client connection: at once, gracefully (the end of the
// stream first, then a short wait for the client's close, so the last packets are not cut
// off by a reset), or with a reset, which the client passes on to its application (the
// destination's connection broke).
enum class RelayClose { kAtOnce, kGracefully, kReset };

// The client's side of a relay: tunnel packets in (buffered), tunnel packets out without
// ever blocking; what the connection does not take yet stays queued.
class RelayClient {
 public:
  RelayClient(int fd, std::uint8_t command, std::chrono::milliseconds between_reads);

  int fd() const { return fd_; }
  // Counts the payload bytes read and queued from now on into `traffic`.
  void CountInto(RelayTraffic& traffic) { traffic_ = &traffic; }

  // Reads the next packet: call when the connection is readable or HasBufferedPacket(). The
  // rest of a packet that arrived in part is waited for (between_reads each time).
  ReadResult Read();
  bool HasBufferedPacket() const { return reader_.HasBufferedPacket(); }
  const std::uint8_t* payload() { return reader_.payload(); }
  std::size_t payload_size() const { return reader_.payload_size(); }

  // Queues stream bytes as packets of at most kRelayPacketLimit bytes.
  void QueueStream(const std::uint8_t* data, std::size_t size);
  void QueueStream(std::string_view text) {
    QueueStream(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  }
  // Queues one packet (one datagram); `size` is at most kRelayPacketLimit.
  void QueuePacket(const std::uint8_t* data, std::size_t size);
  std::size_t pending() const { return writer_.bytes().size() - sent_; }

  // Hands back the read and write buffers while nothing is buffered or queued in them: an
  // idle relay holds no buffer. They are taken again when data flows.
  void ReleaseIdleBuffers();

  // Sends what the connection takes now; false when it failed.
  bool SendSome();
  // Sends everything queued within `limit`; false on failure or when the time ran out.
  bool Drain(std::chrono::milliseconds limit);

 private:
  int fd_;
  CommandBlock block_;
  std::chrono::milliseconds between_reads_;
  FdStream stream_;
  PacketReader reader_;
  PacketWriter writer_{/*from_client=*/false};
  std::size_t sent_ = 0;  // bytes of writer_ already sent
  RelayTraffic* traffic_ = nullptr;
};

}  // namespace halyard
