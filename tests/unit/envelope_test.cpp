/*
 * Pins down the byte layout of the tunnel's request header and command block. A command packet is
 * the 120-byte header followed by a 23-byte block whose bytes are all complemented, while Encode,
 * Decode and ReadBlockLength work on the plain block. Buffers are often filled with a marker byte
 * first, so that a write past the end shows.
 */
#include "tunnel/envelope.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

namespace halyard {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The marker 0xAA also proves that the twenty zeros are really written and not just left over from
// an empty buffer.
TEST(RequestHeader, IsTheHundredTextBytesThenTwentyZeros) {
  std::array<std::uint8_t, 200> buffer;
  buffer.fill(0xAA);
  ASSERT_EQ(BuildRequestHeader(buffer.data()), 120u);
  ASSERT_EQ(std::strlen(kRequestHeaderText), 100u);
  EXPECT_EQ(0, std::memcmp(buffer.data(), kRequestHeaderText, 100));
  EXPECT_EQ(Bytes(buffer.begin() + 100, buffer.begin() + 120), Bytes(20, 0));
  EXPECT_EQ(buffer[120], 0xAA) << "wrote past the header";
}

TEST(CommandPacket, EmptyControlPacketIsHeaderAndComplementedBlock) {
  std::array<std::uint8_t, 160> buffer;
  buffer.fill(0x5A);
  ASSERT_EQ(BuildCommandPacket(buffer.data(), kCommandControl, 0), 143u);
  EXPECT_EQ(0, std::memcmp(buffer.data(), kRequestHeaderText, 100));
  EXPECT_EQ(Bytes(buffer.begin() + 100, buffer.begin() + 120), Bytes(20, 0));
  // Zero fields turn into 0xFF under the complement, including both length bytes. Only the command
  // differs: 0xFB is ~0x04.
  Bytes expected_block(23, 0xFF);
  expected_block[0] = 0xFB;
  EXPECT_EQ(Bytes(buffer.begin() + 120, buffer.begin() + 143), expected_block);
  EXPECT_EQ(buffer[143], 0x5A) << "wrote past the block";
}

TEST(CommandPacket, LengthIsBigEndianUnderTheComplement) {
  std::array<std::uint8_t, 143> buffer{};
  BuildCommandPacket(buffer.data(), kCommandControl, 73);
  Bytes expected_block(23, 0xFF);
  expected_block[0] = 0xFB;
  // 73 is 0x0049: the high byte 0x00 becomes 0xFF, as already filled in, and the low byte 0x49
  // becomes 0xB6.
  expected_block[2] = 0xB6;
  EXPECT_EQ(Bytes(buffer.begin() + 120, buffer.end()), expected_block);

  BuildCommandPacket(buffer.data(), kCommandSocksTcp, 0x1234);
  EXPECT_EQ(buffer[120], 0xFD);
  EXPECT_EQ(buffer[121], 0xED);  // ~0x12
  EXPECT_EQ(buffer[122], 0xCB);  // ~0x34
}

TEST(ReadBlockLength, ReadsBytesOneAndTwoAfterTheComplement) {
  std::array<std::uint8_t, 23> block{};
  // Complemented, these become 0x00 and 0x2E, which is 46.
  block[1] = 0xFF;
  block[2] = 0xD1;
  ComplementBytes(block.data(), block.size());
  EXPECT_EQ(ReadBlockLength(block.data(), block.size()), 46);

  block[1] = 0xAB;
  block[2] = 0xCD;
  EXPECT_EQ(ReadBlockLength(block.data(), 23), 0xABCD);
  // A short copy reads the missing bytes as zero and never past `count`.
  EXPECT_EQ(ReadBlockLength(block.data(), 2), 0xAB00);
  // With no bytes to read, the length is 0.
  EXPECT_EQ(ReadBlockLength(block.data(), 0), 0);
}

TEST(Complement, TwiceRestoresAndZeroLengthChangesNothing) {
  Bytes original(256);
  // Covers each possible byte value once.
  for (std::size_t i = 0; i < original.size(); ++i) original[i] = static_cast<std::uint8_t>(i);
  Bytes data = original;
  ComplementBytes(data.data(), data.size());
  for (std::size_t i = 0; i < data.size(); ++i) ASSERT_EQ(data[i], 0xFF - original[i]) << i;
  ComplementBytes(data.data(), data.size());
  EXPECT_EQ(data, original);

  ComplementBytes(data.data(), 0);
  EXPECT_EQ(data, original);
}

TEST(CommandBlock, EncodeDecodeRoundTripKeepsEveryField) {
  CommandBlock block;
  block.command = kCommandSocksUdp;
  block.length = 0xFEDC;
  // The values differ from field to field, so a swapped or shifted field shows up in the byte
  // checks.
  block.session_id = {1, 2, 3, 0xFF};
  for (std::size_t i = 0; i < block.session_cookie.size(); ++i) {
    block.session_cookie[i] = static_cast<std::uint8_t>(0xF0 + i);
  }
  std::array<std::uint8_t, 24> bytes;
  bytes.fill(0x77);
  block.Encode(bytes.data());
  // Encode leaves the bytes uncomplemented: command at 0, length at 1 and 2 with the high byte
  // first, session id at 3 to 6, cookie at 7 to 22.
  EXPECT_EQ(bytes[0], 3);
  EXPECT_EQ(bytes[1], 0xFE);
  EXPECT_EQ(bytes[2], 0xDC);
  EXPECT_EQ(bytes[3], 1);
  EXPECT_EQ(bytes[6], 0xFF);
  EXPECT_EQ(bytes[7], 0xF0);
  EXPECT_EQ(bytes[22], 0xFF);
  EXPECT_EQ(bytes[23], 0x77) << "wrote past 23 bytes";

  CommandBlock decoded = CommandBlock::Decode(bytes.data());
  EXPECT_EQ(decoded.command, block.command);
  EXPECT_EQ(decoded.length, block.length);
  EXPECT_EQ(decoded.session_id, block.session_id);
  EXPECT_EQ(decoded.session_cookie, block.session_cookie);
  // Both readers of the length must agree on the same plain block.
  EXPECT_EQ(ReadBlockLength(bytes.data(), 23), block.length);
}

}  // namespace
}  // namespace halyard
