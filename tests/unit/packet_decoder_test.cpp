/*
 * Feeds bytes made by PacketWriter into a PacketDecoder and checks which packets come out, then
 * times a PacketReader on a slow socket. The decoder is driven in a fixed cycle: Room gives the
 * space to write to, Received says how much was written, and Next takes out what is complete.
 * Room(false) asks for just the bytes the current packet still lacks, while Room(true) offers
 * space for more than one packet.
 */
#include "tunnel/packet_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <numeric>
#include <span>
#include <thread>
#include <vector>

#include "support/socket_pair.h"
#include "tunnel/packet_reader.h"
#include "tunnel/packet_writer.h"

namespace halyard {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Values count up from first and wrap after 255, so neighbouring bytes differ and a shift by one
// shows in a comparison.
Bytes Pattern(std::size_t count, std::uint8_t first) {
  Bytes bytes(count);
  std::iota(bytes.begin(), bytes.end(), first);
  return bytes;
}

// Three client packets back to back: 10 bytes, none, 4096 bytes.
Bytes ThreePackets() {
  PacketWriter writer(/*from_client=*/true);
  CommandBlock block;
  block.command = 2;
  block.session_id = {9, 8, 7, 6};
  Bytes first = Pattern(10, 1), third = Pattern(4096, 7);
  writer.Append(block, first.data(), first.size());
  writer.Append(block, nullptr, 0);
  writer.Append(block, third.data(), third.size());
  return Bytes(writer.bytes().begin(), writer.bytes().end());
}

// Feeds `wire` in pieces of `piece` bytes (whole room or exactly what is missing) and
// collects the payloads of the packets as they complete.
std::vector<Bytes> DecodeInPieces(const Bytes& wire, std::size_t piece, bool whole_room) {
  PacketDecoder decoder(kFromClient, 4096, whole_room ? 64 * 1024 : 0);
  std::vector<Bytes> packets;
  std::size_t at = 0;
  while (at < wire.size()) {
    std::span<std::uint8_t> room = decoder.Room(whole_room);
    // Without whole_room the room can be smaller than the piece, which is then cut to what the
    // decoder asked for.
    std::size_t count = std::min({piece, room.size(), wire.size() - at});
    if (count == 0) break;  // no room: a fault the caller would see as a stall
    std::copy_n(wire.begin() + static_cast<long>(at), count, room.begin());
    decoder.Received(count);
    at += count;
    // One piece can complete several packets, as when the whole wire goes in at once, so Next is
    // called until it has no more.
    while (decoder.Next() == PacketDecoder::Status::kPacket) {
      EXPECT_EQ(decoder.block().session_id, (SessionId{9, 8, 7, 6}));
      packets.emplace_back(decoder.payload(), decoder.payload() + decoder.payload_size());
    }
  }
  EXPECT_EQ(decoder.buffered(), 0u);
  return packets;
}

TEST(PacketDecoder, PacketsComeOutWholeHoweverTheBytesArrive) {
  const Bytes wire = ThreePackets();
  const std::vector<Bytes> expected = {Pattern(10, 1), Bytes{}, Pattern(4096, 7)};
  for (bool whole_room : {false, true}) {
    // A client packet's prefix is 143 bytes; 7 does not divide it, so with whole room a piece
    // straddles the end of the prefix.
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{143}, wire.size()}) {
      SCOPED_TRACE(testing::Message() << "piece " << piece << " whole room " << whole_room);
      EXPECT_EQ(DecodeInPieces(wire, piece, whole_room), expected);
    }
  }
}

TEST(PacketDecoder, AskingForWhatIsMissingNeverTakesTheNextPacket) {
  const Bytes wire = ThreePackets();
  PacketDecoder decoder(kFromClient, 4096, 0);
  std::span<std::uint8_t> room = decoder.Room(false);
  EXPECT_EQ(room.size(), kRequestPrefixSize);
  std::copy_n(wire.begin(), room.size(), room.begin());
  decoder.Received(room.size());
  EXPECT_EQ(decoder.Next(), PacketDecoder::Status::kNeedMore);
  // The prefix announced a payload of 10 bytes, and only those are asked for although two more
  // packets follow in the wire.
  EXPECT_EQ(decoder.Missing(), 10u);
  EXPECT_EQ(decoder.Room(false).size(), 10u);
}

TEST(PacketDecoder, ATooLongBlockIsRefusedAndOnlyItsPrefixTaken) {
  PacketWriter writer(/*from_client=*/true);
  CommandBlock block;
  Bytes big = Pattern(2000, 0), small = Pattern(3, 0);
  writer.Append(block, big.data(), big.size());
  writer.Append(block, small.data(), small.size());
  const Bytes wire(writer.bytes().begin(), writer.bytes().end());
  PacketDecoder decoder(kFromClient, 1024, 64 * 1024);
  std::span<std::uint8_t> room = decoder.Room(true);
  ASSERT_GE(room.size(), wire.size());
  std::copy(wire.begin(), wire.end(), room.begin());
  decoder.Received(wire.size());
  EXPECT_TRUE(decoder.HasWholePacket());
  EXPECT_EQ(decoder.Next(), PacketDecoder::Status::kTooLong);
  EXPECT_EQ(decoder.block().length, 2000u);
  // The wire holds 2143 + 146 = 2289 bytes; taking the 143-byte prefix leaves 2146, with the
  // refused payload still among them.
  EXPECT_EQ(decoder.buffered(), wire.size() - kRequestPrefixSize);
}

TEST(PacketDecoder, TheBufferIsHandedBackOnlyWhenNothingIsBuffered) {
  const Bytes wire = ThreePackets();
  PacketDecoder decoder(kFromClient, 4096, 64 * 1024);
  std::span<std::uint8_t> room = decoder.Room(true);
  // 20 bytes are less than the 143-byte prefix, so Release is called while no packet can be
  // decoded yet.
  std::copy_n(wire.begin(), 20, room.begin());
  decoder.Received(20);
  decoder.Release();  // a packet is half in: kept
  room = decoder.Room(true);
  std::copy(wire.begin() + 20, wire.end(), room.begin());
  decoder.Received(wire.size() - 20);
  int packets = 0;
  while (decoder.Next() == PacketDecoder::Status::kPacket) ++packets;
  EXPECT_EQ(packets, 3);
  decoder.Release();
  EXPECT_EQ(decoder.buffered(), 0u);
  EXPECT_EQ(decoder.Room(false).size(), kRequestPrefixSize);  // a fresh buffer
}

// However the bytes trickle in, a read with a deadline ends by it.
TEST(PacketReader, ADeadlineEndsAPacketThatTricklesIn) {
  test::SocketPair pair;
  const Bytes wire = ThreePackets();
  std::thread trickle([&] {
    // 12 bytes are well short of a 143-byte prefix, so the packet never completes.
    for (std::size_t i = 0; i < 12; ++i) {
      ::send(pair.second.fd(), wire.data() + i, 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(50ms);
    }
  });
  PacketReader reader(kFromClient, 4096, /*buffered=*/false);
  FdStream in(pair.first.fd());
  const auto started = std::chrono::steady_clock::now();
  ReadResult result =
      reader.Read(in, ReadTimeouts{1s, 1s, started + 300ms});  // each byte well within the waits
  const auto took = std::chrono::steady_clock::now() - started;
  // Joined after the time is taken, since the sender runs for about 600 ms, and before pair and
  // wire, which it uses by reference, go away.
  trickle.join();
  EXPECT_EQ(result.status, ReadStatus::kTimedOut);
  // Some bytes had arrived, so the read ended inside a packet and not between two.
  EXPECT_TRUE(result.mid_packet);
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, 1200ms);  // without the deadline: the 12 bytes, then the 1 s wait
}

}  // namespace
}  // namespace halyard
