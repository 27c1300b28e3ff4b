/*
 * Hashes a text in one pass: HexDigest resets the state, feeds the bytes through Update, and has
 * Finish pad the message and return the digest, which it writes as hexadecimal. Update gathers
 * input in a 64-byte buffer and hands each full one to ProcessBlock, which folds it into the four
 * state words. The bit count doubles as the buffer's fill level, so the two cannot drift apart.
 */
#include "settings/md5_digest.h"

#include <algorithm>
#include <cstring>

namespace halyard {
namespace {

// floor(abs(sin(i + 1)) * 2^32)
constexpr std::uint32_t kSineTable[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// Left-rotation amounts, four per round.
constexpr int kShifts[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

constexpr std::uint32_t RotateLeft(std::uint32_t value, int count) {
  // The count must lie between 1 and 31, since a shift by 32 is undefined; kShifts stays within 4
  // to 23.
  return (value << count) | (value >> (32 - count));
}

}  // namespace

bool Md5Digest::HexDigest(std::string_view text, char* out) {
  // Starting afresh lets one object digest several texts in turn.
  Reset();
  Update(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  const auto digest = Finish();
  constexpr char kHexDigits[] = "0123456789abcdef";
  for (std::size_t i = 0; i < digest.size(); ++i) {
    out[2 * i] = kHexDigits[digest[i] >> 4];
    out[2 * i + 1] = kHexDigits[digest[i] & 0x0F];
  }
  return true;
}

std::string Md5Digest::Hex(std::string_view text) {
  Md5Digest digest;
  char out[33] = {};
  digest.HexDigest(text, out);
  return std::string(out, 32);
}

void Md5Digest::Reset() {
  state_ = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  bit_count_ = 0;
  buffer_.fill(0);
}

void Md5Digest::Update(const std::uint8_t* data, std::size_t length) {
  // Taken before the count is raised, as it is the number of bytes left waiting by earlier calls.
  std::size_t buffered = (bit_count_ / 8) % kBlockSize;
  bit_count_ += static_cast<std::uint64_t>(length) * 8;
  while (length > 0) {
    const std::size_t take = std::min(length, kBlockSize - buffered);
    std::memcpy(buffer_.data() + buffered, data, take);
    buffered += take;
    data += take;
    length -= take;
    if (buffered == kBlockSize) {
      ProcessBlock(buffer_.data());
      buffered = 0;
    }
  }
}

std::array<std::uint8_t, 16> Md5Digest::Finish() {
  // A one bit, zeros up to 56 bytes into a block, then the message length in bits.
  std::uint8_t length_bytes[8];
  // Saved before the padding goes in, because Update counts padding bytes too. The lowest byte
  // comes first.
  for (int i = 0; i < 8; ++i) length_bytes[i] = static_cast<std::uint8_t>(bit_count_ >> (8 * i));
  const std::size_t buffered = (bit_count_ / 8) % kBlockSize;
  // With 3 bytes buffered the padding is 53, reaching 56, and the length completes the block. With
  // 56 buffered the length no longer fits, so 64 bytes of padding run on to byte 56 of the next
  // block. The result is 1 to 64, within the padding array.
  const std::size_t pad = buffered < 56 ? 56 - buffered : 120 - buffered;
  std::uint8_t padding[kBlockSize] = {0x80};
  Update(padding, pad);
  Update(length_bytes, sizeof length_bytes);

  std::array<std::uint8_t, 16> digest{};
  for (std::size_t word = 0; word < 4; ++word) {
    for (std::size_t byte = 0; byte < 4; ++byte) {
      digest[word * 4 + byte] = static_cast<std::uint8_t>(state_[word] >> (8 * byte));
    }
  }
  return digest;
}

void Md5Digest::ProcessBlock(const std::uint8_t* block) {
  std::uint32_t words[16];
  for (int i = 0; i < 16; ++i) {
    words[i] = static_cast<std::uint32_t>(block[4 * i]) |
               (static_cast<std::uint32_t>(block[4 * i + 1]) << 8) |
               (static_cast<std::uint32_t>(block[4 * i + 2]) << 16) |
               (static_cast<std::uint32_t>(block[4 * i + 3]) << 24);
  }
  std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  // Each round of 16 steps reads all sixteen words once in its own order: step 16 takes word 1,
  // step 17 word 6.
  for (int step = 0; step < 64; ++step) {
    const int round = step / 16;
    std::uint32_t mixed = 0;
    int word = 0;
    switch (round) {
      case 0:
        mixed = (b & c) | (~b & d);
        word = step;
        break;
      case 1:
        mixed = (b & d) | (c & ~d);
        word = (5 * step + 1) % 16;
        break;
      case 2:
        mixed = b ^ c ^ d;
        word = (3 * step + 5) % 16;
        break;
      default:
        mixed = c ^ (b | ~d);
        word = (7 * step) % 16;
        break;
    }
    const std::uint32_t rotated =
        RotateLeft(a + mixed + words[word] + kSineTable[step], kShifts[round][step % 4]);
    a = d;
    d = c;
    c = b;
    // c already holds the old b here, so the order of these assignments matters.
    b += rotated;
  }
  // Adding to the earlier state, rather than replacing it, chains the blocks together.
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
}

}  // namespace halyard
