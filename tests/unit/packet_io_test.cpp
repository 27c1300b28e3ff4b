/*
 * Checks the bytes PacketWriter lays out and how PacketReader takes packets off a socket. The
 * writer tests look at the buffer itself, two of them through ClientPayloads, which takes it apart
 * without the reader. The reader tests put bytes into one end of a SocketPair and read from the
 * other, with short timeouts so that a read that gets nothing ends soon. Block gives the packets a
 * fixed session id and cookie, so their place on the wire can be checked.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <numeric>
#include <span>
#include <thread>
#include <vector>

#include "platform/socket.h"
#include "support/socket_pair.h"
#include "tunnel/packet_reader.h"
#include "tunnel/packet_writer.h"

namespace halyard {
namespace {

using std::chrono::milliseconds;
using test::SocketPair;

std::vector<std::uint8_t> Bytes(std::size_t count, std::uint8_t first = 0) {
  std::vector<std::uint8_t> bytes(count);
  std::iota(bytes.begin(), bytes.end(), first);
  return bytes;
}

CommandBlock Block(std::uint8_t command) {
  CommandBlock block;
  block.command = command;
  block.session_id = {1, 2, 3, 4};
  block.session_cookie.fill(0xA5);
  return block;
}

// Sets the two waits and leaves the deadline, the third member, at its default.
const ReadTimeouts kShort{milliseconds(500), milliseconds(500)};

TEST(PacketWriter, ClientPacketLayoutIsHeaderThenComplementedBlockAndPayload) {
  PacketWriter writer(true);
  auto payload = Bytes(5, 0x10);
  writer.Append(Block(2), payload.data(), payload.size());
  const auto& wire = writer.bytes();
  // A client prefix is 120 bytes of header and 23 of block; the 5 payload bytes follow.
  ASSERT_EQ(wire.size(), 143u + 5u);
  EXPECT_EQ(std::string(wire.begin(), wire.begin() + 100), std::string(kRequestHeaderText));
  // The header text fills the first 100 bytes; the other 20 are plain zeros, since the complement
  // starts only at the block.
  for (std::size_t i = 100; i < 120; ++i) EXPECT_EQ(wire[i], 0) << i;
  EXPECT_EQ(wire[120], 0xFF - 2);
  EXPECT_EQ(wire[121], 0xFF);      // length high byte 0
  EXPECT_EQ(wire[122], 0xFF - 5);  // length low byte 5
  EXPECT_EQ(wire[123], 0xFF - 1);  // session_id[0]
  // The cookie comes after the command, two length bytes and four id bytes: 120 + 1 + 2 + 4 = 127.
  EXPECT_EQ(wire[127], 0xFF - 0xA5);
  EXPECT_EQ(wire[143], 0xFF - 0x10);
}

TEST(PacketWriter, ListPacketsAreNotComplemented) {
  // The second false turns the complement off, so the length and payload below appear as they are.
  PacketWriter writer(false, false);
  auto payload = Bytes(3, 7);
  writer.Append(Block(0), payload.data(), payload.size());
  const auto& wire = writer.bytes();
  // 41 bytes of header text and 23 of block make the 64-byte prefix; the length sits at 42 and 43,
  // after the command.
  ASSERT_EQ(wire.size(), 64u + 3u);
  EXPECT_EQ(std::string(wire.begin(), wire.begin() + 41), std::string(kResponseHeaderText));
  EXPECT_EQ(wire[42], 0);
  EXPECT_EQ(wire[43], 3);
  EXPECT_EQ(wire[64], 7);
}

// The payloads of the client packets in `wire`, decoded by hand (header 120 bytes, block 23).
std::vector<std::vector<std::uint8_t>> ClientPayloads(std::span<const std::uint8_t> wire) {
  std::vector<std::vector<std::uint8_t>> payloads;
  // Ends when fewer bytes than a 143-byte prefix are left.
  for (std::size_t at = 0; at + 143 <= wire.size();) {
    std::uint8_t block[23];
    std::copy(wire.begin() + at + 120, wire.begin() + at + 143, block);
    // Complementing is its own inverse, so this gives back the plain block, from which the length
    // can be read.
    ComplementBytes(block, 23);
    const std::size_t length = ReadBlockLength(block, 23);
    std::vector<std::uint8_t>& payload = payloads.emplace_back();
    // The second condition keeps a length that reaches beyond the wire from being read past its
    // end.
    for (std::size_t i = 0; i < length && at + 143 + i < wire.size(); ++i) {
      payload.push_back(static_cast<std::uint8_t>(~wire[at + 143 + i]));
    }
    at += 143 + length;
  }
  return payloads;
}

TEST(PacketWriter, SplitCutsIntoPiecesOfAtMostTheLimitInOrder) {
  PacketWriter writer(true);
  auto payload = Bytes(10000);
  writer.AppendSplit(Block(2), payload.data(), payload.size(), 3953);
  // 10000 = 2 * 3953 + 2094, so there are three pieces, each with a 143-byte prefix of its own.
  ASSERT_EQ(writer.bytes().size(), 3 * 143 + 10000u);
  std::vector<std::uint8_t> joined;
  std::vector<std::size_t> sizes;
  for (const auto& piece : ClientPayloads(writer.bytes())) {
    sizes.push_back(piece.size());
    joined.insert(joined.end(), piece.begin(), piece.end());
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{3953, 3953, 2094}));
  EXPECT_EQ(joined, payload);
}

// The buffer grows many times over what it held, keeps what was queued before, and works the
// same after it was handed back.
TEST(PacketWriter, GrowthKeepsWhatWasQueuedAndAReleasedBufferIsTakenAgain) {
  PacketWriter writer(true);
  const auto small = Bytes(5, 0x10);
  const auto large = Bytes(300'000, 7);
  writer.Append(Block(2), small.data(), small.size());
  // A copy, because the growth that follows may move the writer's buffer.
  const std::vector<std::uint8_t> first_packet = writer.CopyBytes();
  writer.AppendSplit(Block(2), large.data(), large.size(), 4096);
  const auto payloads = ClientPayloads(writer.bytes());
  // One small packet, then 300000 / 4096 rounded up: 73 full pieces and a last one of 992 bytes.
  ASSERT_EQ(payloads.size(), 1u + 74u);
  EXPECT_EQ(payloads.front(), small);
  std::vector<std::uint8_t> joined;
  for (std::size_t i = 1; i < payloads.size(); ++i) {
    joined.insert(joined.end(), payloads[i].begin(), payloads[i].end());
  }
  EXPECT_EQ(joined, large);

  writer.Clear();
  writer.ReleaseIdleBuffer();
  EXPECT_TRUE(writer.bytes().empty());
  writer.Append(Block(2), small.data(), small.size());
  // Equal bytes also show that nothing of the earlier packets carries over into a new one.
  EXPECT_EQ(writer.CopyBytes(), first_packet);
}

// Server-to-client packets written by the writer come back whole through the reader, in
// both modes, whatever the pieces the stream delivers them in.
TEST(PacketReader, ReadsBackWhatTheWriterWroteInBothModes) {
  for (bool buffered : {false, true}) {
    SocketPair pair;
    PacketWriter writer(false);
    // 1024 is exactly the limit given to the reader below, so a payload of just that size has to
    // pass.
    auto first = Bytes(46), second = Bytes(1024, 3);
    writer.Append(Block(4), first.data(), first.size());
    writer.Append(Block(4), nullptr, 0);
    writer.Append(Block(4), second.data(), second.size());
    FdStream out(pair.second.fd());
    // The three packets are sent before the first read, so a buffered reader may take in more than
    // one at once and has to keep the rest for the next calls.
    ASSERT_TRUE(writer.Flush(out, milliseconds(500)).ok());

    PacketReader reader(kFromServer, 1024, buffered);
    FdStream in(pair.first.fd());
    // The null entry stands for the empty payload in the middle.
    for (const auto* expected :
         {&first, static_cast<std::vector<std::uint8_t>*>(nullptr), &second}) {
      ReadResult result = reader.Read(in, kShort);
      ASSERT_TRUE(result.ok()) << buffered;
      EXPECT_EQ(result.block.session_id, (SessionId{1, 2, 3, 4}));
      std::vector<std::uint8_t> got(reader.payload(), reader.payload() + reader.payload_size());
      EXPECT_EQ(got, expected ? *expected : std::vector<std::uint8_t>{}) << buffered;
    }
  }
}

TEST(PacketReader, UnbufferedReaderTakesNothingOfTheNextPacket) {
  SocketPair pair;
  PacketWriter writer(false);
  auto payload = Bytes(10);
  writer.Append(Block(4), payload.data(), payload.size());
  writer.Append(Block(4), payload.data(), payload.size());
  FdStream out(pair.second.fd());
  ASSERT_TRUE(writer.Flush(out, milliseconds(500)).ok());
  PacketReader reader(kFromServer, 1024, false);
  FdStream in(pair.first.fd());
  ASSERT_TRUE(reader.Read(in, kShort).ok());
  std::uint8_t rest[200];
  // 74 is the 64-byte prefix plus 10 payload bytes: the second packet is still whole in the
  // socket.
  EXPECT_EQ(::recv(pair.first.fd(), rest, sizeof rest, MSG_DONTWAIT), 74);
}

TEST(PacketReader, ReportsEachWayAReadEnds) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> wire;  // what the peer sends before it closes (or stays silent)
    bool close_after;
    ReadStatus status;
    ReadPhase phase;
  };
  PacketWriter writer(false);
  auto payload = Bytes(40);
  writer.Append(Block(4), payload.data(), payload.size());
  std::vector<std::uint8_t> packet = writer.CopyBytes();
  std::vector<std::uint8_t> too_long = packet;
  // The block is complemented on the wire, so a high length byte of 4 is stored as ~0x04.
  too_long[42] = static_cast<std::uint8_t>(~0x04);  // length 0x0400 + 40 > 1024
  // 30 bytes end inside the 64-byte prefix; the 80 of the next line reach 16 bytes into the
  // payload.
  std::vector<std::uint8_t> half_prefix(packet.begin(), packet.begin() + 30);
  std::vector<std::uint8_t> half_payload(packet.begin(), packet.begin() + 80);

  // A peer that sends nothing gives kNotReadable, one that stops after some bytes kTimedOut. A
  // length above the limit is reported in the prefix phase, as the block alone is enough to refuse
  // it.
  const Case cases[] = {
      {"closed before anything", {}, true, ReadStatus::kClosed, ReadPhase::kPrefix},
      {"silent", {}, false, ReadStatus::kNotReadable, ReadPhase::kPrefix},
      {"prefix cut short", half_prefix, false, ReadStatus::kTimedOut, ReadPhase::kPrefix},
      {"closed inside the payload", half_payload, true, ReadStatus::kClosed, ReadPhase::kPayload},
      {"length above the limit", too_long, false, ReadStatus::kTooLong, ReadPhase::kPrefix},
  };
  for (const Case& c : cases) {
    SocketPair pair;
    if (!c.wire.empty()) {
      ASSERT_EQ(::send(pair.second.fd(), c.wire.data(), c.wire.size(), 0),
                static_cast<long>(c.wire.size()));
    }
    // Bytes sent before the close are still delivered, so the reader meets the end of the stream
    // only after them.
    if (c.close_after) pair.second.Close();
    PacketReader reader(kFromServer, 1024, false);
    FdStream in(pair.first.fd());
    ReadResult result = reader.Read(in, ReadTimeouts{milliseconds(100), milliseconds(100)});
    EXPECT_EQ(result.status, c.status) << c.name;
    EXPECT_EQ(result.phase, c.phase) << c.name;
  }
}

TEST(PacketReader, StopFlagEndsTheRead) {
  SocketPair pair;
  std::atomic<bool> stop{true};
  PacketReader reader(kFromServer, 1024, true);
  FdStream in(pair.first.fd());
  // The flag is set before the call and nothing was sent, so the read has to end by the flag and
  // not by running out its wait.
  EXPECT_EQ(reader.Read(in, kShort, &stop).status, ReadStatus::kStopped);
}

}  // namespace
}  // namespace halyard
