/*
 * Builds and reads the framing in front of a payload: a text header padded with zeros, then a
 * command block of command, length, session id and cookie. On the way out the block is encoded
 * first and complemented in place afterwards; the header stays plain.
 */
#include "tunnel/envelope.h"

#include <algorithm>
#include <cstring>

#include "tunnel/complement_copy.h"

namespace halyard {

void CommandBlock::Encode(std::uint8_t* out) const {
  out[0] = command;
  out[1] = static_cast<std::uint8_t>(length >> 8);
  out[2] = static_cast<std::uint8_t>(length & 0xFF);
  std::copy(session_id.begin(), session_id.end(), out + 3);
  std::copy(session_cookie.begin(), session_cookie.end(), out + 7);
}

CommandBlock CommandBlock::Decode(const std::uint8_t* in) {
  CommandBlock block;
  block.command = in[0];
  block.length = static_cast<std::uint16_t>((in[1] << 8) | in[2]);
  std::copy(in + 3, in + 7, block.session_id.begin());
  std::copy(in + 7, in + 23, block.session_cookie.begin());
  return block;
}

std::size_t BuildRequestHeader(std::uint8_t* buffer) {
  // The array's size counts the terminating zero, which is not sent.
  constexpr std::size_t text_length = sizeof(kRequestHeaderText) - 1;
  static_assert(text_length == 100);
  static_assert(sizeof(kResponseHeaderText) - 1 == kResponseHeaderSize);
  std::memset(buffer, 0, kRequestHeaderSize);
  std::memcpy(buffer, kRequestHeaderText, std::min(text_length, kRequestHeaderSize));
  return kRequestHeaderSize;
}

std::size_t BuildCommandPacket(std::uint8_t* buffer, std::uint8_t command, std::uint16_t length) {
  BuildRequestHeader(buffer);
  CommandBlock block;
  block.command = command;
  block.length = length;
  block.Encode(buffer + kRequestHeaderSize);
  ComplementBytes(buffer + kRequestHeaderSize, kCommandBlockSize);
  return kRequestPrefixSize;
}

// Expects bytes already complemented back. Bytes not yet received count as zero: with two bytes, 4
// and 1, the length reads as 256.
std::uint16_t ReadBlockLength(const std::uint8_t* bytes, std::size_t count) {
  std::uint8_t block[kCommandBlockSize] = {};
  std::memcpy(block, bytes, std::min(count, kCommandBlockSize));
  return static_cast<std::uint16_t>((block[1] << 8) | block[2]);
}

// Applying it twice restores the bytes, so one function serves both directions.
void ComplementBytes(std::uint8_t* buffer, std::size_t length) {
  CopyComplemented(buffer, buffer, length);
}

}  // namespace halyard
