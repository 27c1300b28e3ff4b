/*
 * Encrypts and decrypts byte strings eight bytes at a time, each block independent of its
 * neighbours. SetKey expands a key text into sixteen subkeys held in one of two slots;
 * EncryptBytes and DecryptBytes pick a slot, run the full blocks and then at most one partial
 * block through the same round loop, and leave the result in the object's own output area until
 * the next call in that direction. Decryption differs in taking the subkeys in reverse order. The
 * slow bit-by-bit Permute serves only key setup and the building of lookup tables, which every
 * object shares.
 */
#include "settings/des_cipher.h"

#include <algorithm>
#include <cstring>

namespace halyard {
namespace {

// Tables of FIPS 46. Bit 1 is the most significant bit of a value of the given width.
constexpr std::uint8_t kInitialPermutation[64] = {
    58, 50, 42, 34, 26, 18, 10, 2,  60, 52, 44, 36, 28, 20, 12, 4,  62, 54, 46, 38, 30, 22,
    14, 6,  64, 56, 48, 40, 32, 24, 16, 8,  57, 49, 41, 33, 25, 17, 9,  1,  59, 51, 43, 35,
    27, 19, 11, 3,  61, 53, 45, 37, 29, 21, 13, 5,  63, 55, 47, 39, 31, 23, 15, 7};

constexpr std::uint8_t kFinalPermutation[64] = {
    40, 8,  48, 16, 56, 24, 64, 32, 39, 7,  47, 15, 55, 23, 63, 31, 38, 6,  46, 14, 54, 22,
    62, 30, 37, 5,  45, 13, 53, 21, 61, 29, 36, 4,  44, 12, 52, 20, 60, 28, 35, 3,  43, 11,
    51, 19, 59, 27, 34, 2,  42, 10, 50, 18, 58, 26, 33, 1,  41, 9,  49, 17, 57, 25};

constexpr std::uint8_t kRoundPermutation[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23,
                                                26, 5, 18, 31, 10, 2,  8,  24, 14, 32, 27,
                                                3,  9, 19, 13, 30, 6,  22, 11, 4,  25};

constexpr std::uint8_t kKeyChoice1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                                          10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                                          63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                                          14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

constexpr std::uint8_t kKeyChoice2[48] = {
    14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
    41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

constexpr std::uint8_t kKeyShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

// S1..S8, each as its four rows of sixteen.
constexpr std::uint8_t kSBoxes[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8, 3, 10, 6, 12, 5,  9,  0,  7,  0,  15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5, 3, 8,  4, 1,  14, 8,  13, 6,  2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2, 4, 9,  1, 7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4, 9,  7,  2, 13, 12, 0,  5,  10, 3,  13, 4,  7, 15, 2,
     8,  14, 12, 0,  1,  10, 6,  9, 11, 5,  0, 14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,
     9,  3,  2,  15, 13, 8,  10, 1, 3,  15, 4, 2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7, 11, 4,  2,  8,  13, 7, 0,  9, 3, 4,
     6,  10, 2,  8,  5, 14, 12, 11, 15, 1,  13, 6, 4,  9,  8,  15, 3,  0, 11, 1, 2, 12,
     5,  10, 14, 7,  1, 10, 13, 0,  6,  9,  8,  7, 4,  15, 14, 3,  11, 5, 2,  12},
    {7, 13, 14, 3, 0, 6,  9, 10, 1,  2, 8,  5, 11, 12, 4,  15, 13, 8,  11, 5, 6, 15,
     0, 3,  4,  7, 2, 12, 1, 10, 14, 9, 10, 6, 9,  0,  12, 11, 7,  13, 15, 1, 3, 14,
     5, 2,  8,  4, 3, 15, 0, 6,  10, 1, 13, 8, 9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4, 1,  7,  10, 11, 6, 8, 5,  3, 15, 13, 0,  14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5, 0,  15, 10, 3,  9, 8, 6,  4, 2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0, 14, 11, 8,  12, 7, 1, 14, 2, 13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6, 8,  0, 13, 3,  4,  14, 7,  5, 11, 10, 15, 4, 2, 7, 12,
     9,  5,  6,  1,  13, 14, 0, 11, 3, 8,  9,  14, 15, 5,  2, 8,  12, 3,  7, 0, 4, 10,
     1,  13, 11, 6,  4,  3,  2, 12, 9, 5,  15, 10, 11, 14, 1, 7,  6,  0,  8, 13},
    {4, 11, 2,  14, 15, 0,  8,  13, 3, 12, 9,  7, 5,  10, 6,  1,  13, 0,  11, 7,  4, 9,
     1, 10, 14, 3,  5,  12, 2,  15, 8, 6,  1,  4, 11, 13, 12, 3,  7,  14, 10, 15, 6, 8,
     0, 5,  9,  2,  6,  11, 13, 8,  1, 4,  10, 7, 9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2, 8,  4, 6, 15, 11, 1,  10, 9,  3, 14, 5,  0,  12, 7,  1,  15, 13, 8, 10, 3,
     7,  4, 12, 5, 6, 11, 0,  14, 9,  2,  7, 11, 4,  1,  9,  12, 14, 2,  0,  6, 10, 13,
     15, 3, 5,  8, 2, 1,  14, 7,  4,  10, 8, 13, 15, 12, 9,  0,  3,  5,  6,  11}};

constexpr std::size_t kBlockSize = 8;

// Output bit j of the result is input bit table[j], both counted from the most significant end.
template <std::size_t N>
constexpr std::uint64_t Permute(std::uint64_t in, int in_width, const std::uint8_t (&table)[N]) {
  std::uint64_t out = 0;
  // Position 1 is shifted down by in_width - 1 and position in_width by 0, so in_width must be the
  // width the table was written for: entry 58 of a 64-bit value is read with a shift of 6. The N
  // collected bits end up right-aligned.
  for (std::uint8_t position : table) out = (out << 1) | ((in >> (in_width - position)) & 1);
  return out;
}

// The lookup tables that make a block cheap: IP and IP^-1 one input byte at a time, and each
// S-box fused with the permutation P (its 4 output bits already moved to their place).
struct BlockTables {
  using BytePermutation = std::array<std::array<std::uint64_t, 256>, 8>;
  BytePermutation initial{};
  BytePermutation final{};
  std::array<std::array<std::uint32_t, 64>, 8> sbox_p{};

  // A bit permutation moves each bit independently, so the image of a block is the OR of the
  // images of its bytes, each taken in its own place. That is what lets 8 x 256 entries replace a
  // 64-step loop per block.
  BlockTables() {
    for (int byte = 0; byte < 8; ++byte) {
      for (std::uint64_t value = 0; value < 256; ++value) {
        // Byte 0 is the most significant one (shift 56) and byte 7 the least (shift 0), the same
        // numbering ApplyBytePermutation uses for its lookups.
        const std::uint64_t in = value << (56 - 8 * byte);
        initial[byte][value] = Permute(in, 64, kInitialPermutation);
        final[byte][value] = Permute(in, 64, kFinalPermutation);
      }
    }
    for (int box = 0; box < 8; ++box) {
      for (int input = 0; input < 64; ++input) {
        // Outer bits pick the row, inner four the column.
        const int row = ((input >> 4) & 2) | (input & 1);
        // Input 27 (binary 011011) gives row 1 and column 13, where the first box holds 5.
        const int column = (input >> 1) & 15;
        const std::uint64_t nibble = kSBoxes[box][row * 16 + column];
        // The nibble goes first to its box's place in the 32-bit word, box 0 at the top (shift 28)
        // and box 7 at the bottom (shift 0), and then through P. Different boxes therefore fill
        // different output bits, and RoundFunction can join them with OR.
        sbox_p[box][input] =
            static_cast<std::uint32_t>(Permute(nibble << (28 - 4 * box), 32, kRoundPermutation));
      }
    }
  }
};

// The tables are built on the first call; initialization of a local static is thread-safe, and the
// object is const afterwards, so callers on several threads can share it.
const BlockTables& Tables() {
  static const BlockTables tables;
  return tables;
}

std::uint64_t ApplyBytePermutation(const BlockTables::BytePermutation& table, std::uint64_t in) {
  std::uint64_t out = 0;
  for (int byte = 0; byte < 8; ++byte) out |= table[byte][(in >> (56 - 8 * byte)) & 0xFF];
  return out;
}

// f(R, K): E expands R to eight overlapping 6-bit groups (bits 32,1..5 / 4..9 / ... / 28..32,1),
// which are keyed, substituted and permuted.
std::uint32_t RoundFunction(const BlockTables& tables, std::uint32_t right, std::uint64_t key) {
  // 34 bits: R's bit 32, R's 32 bits, R's bit 1 — group g is bits 4g+1 .. 4g+6 of this.
  const std::uint64_t wrapped = (static_cast<std::uint64_t>(right & 1) << 33) |
                                (static_cast<std::uint64_t>(right) << 1) | (right >> 31);
  std::uint32_t out = 0;
  for (int group = 0; group < 8; ++group) {
    // Group 0 takes the top six of the 34 wrapped bits (shift 28) and the top six of the 48 key
    // bits (shift 42); group 7 takes the lowest six of both. The mask removes the bits of earlier
    // groups that remain above.
    const auto bits = ((wrapped >> (28 - 4 * group)) ^ (key >> (42 - 6 * group))) & 63;
    out |= tables.sbox_p[group][bits];
  }
  return out;
}

// Each round XORs one half with a function of the other, so repeating the same XOR undoes it.
// RoundFunction itself need not be invertible; running the rounds with the subkeys reversed is
// enough to decrypt.
std::uint64_t TransformBlock(const BlockTables& tables, std::uint64_t block,
                             const std::array<std::uint64_t, 16>& keys, bool decrypt) {
  const std::uint64_t permuted = ApplyBytePermutation(tables.initial, block);
  auto left = static_cast<std::uint32_t>(permuted >> 32);
  auto right = static_cast<std::uint32_t>(permuted);
  for (int round = 0; round < 16; ++round) {
    const std::uint64_t key = keys[decrypt ? 15 - round : round];
    // Computed before left is overwritten, since it needs the old values of both halves.
    const std::uint32_t next_right = left ^ RoundFunction(tables, right, key);
    left = right;
    right = next_right;
  }
  // The last round's halves go out swapped.
  const std::uint64_t preoutput = (static_cast<std::uint64_t>(right) << 32) | left;
  return ApplyBytePermutation(tables.final, preoutput);
}

// Reads exactly eight bytes, the first becoming the most significant, which matches the bit
// numbering of the permutation tables on a machine of either byte order.
std::uint64_t LoadBlock(const std::uint8_t* bytes) {
  std::uint64_t block = 0;
  for (std::size_t i = 0; i < kBlockSize; ++i) block = (block << 8) | bytes[i];
  return block;
}

void StoreBlock(std::uint64_t block, std::uint8_t* bytes) {
  // The decrement sits inside the test so that the unsigned index stops after byte 0 instead of
  // wrapping round.
  for (std::size_t i = kBlockSize; i-- > 0;) {
    bytes[i] = static_cast<std::uint8_t>(block);
    block >>= 8;
  }
}

void TransformFullBlocks(const std::uint8_t* in, std::size_t blocks, std::uint8_t* out,
                         const std::array<std::uint64_t, 16>& keys, bool decrypt) {
  const BlockTables& tables = Tables();
  for (std::size_t i = 0; i < blocks; ++i) {
    // A block is loaded whole before its result is stored, so in and out may be the same buffer;
    // TransformPartialBlock relies on this.
    StoreBlock(TransformBlock(tables, LoadBlock(in + i * kBlockSize), keys, decrypt),
               out + i * kBlockSize);
  }
}

// Transforms `count` (< 8) bytes as the front of a zeroed block and keeps `keep` result bytes.
void TransformPartialBlock(const std::uint8_t* in, std::size_t count, std::uint8_t* out,
                           std::size_t keep, const std::array<std::uint64_t, 16>& keys,
                           bool decrypt) {
  std::uint8_t block[kBlockSize] = {};
  // The test keeps memcpy from being given a null pointer when the input is empty.
  if (count > 0) std::memcpy(block, in, count);
  TransformFullBlocks(block, 1, block, keys, decrypt);
  // Encryption keeps all eight bytes, as the padded block is needed whole; decryption keeps only
  // as many as came in.
  std::memcpy(out, block, keep);
}

}  // namespace

DesCipher::DesCipher() = default;

void DesCipher::SetKey(std::string_view key_text, int slot) {
  // An unknown slot is ignored without a report, and the subkeys of both slots stay as they were.
  if (!ValidSlot(slot)) return;
  std::uint8_t key_bytes[kBlockSize] = {};
  std::memcpy(key_bytes, key_text.data(), std::min(key_text.size(), kBlockSize));
  // PC-1 drops the parity bits (the low bit of every byte) without looking at them.
  const std::uint64_t chosen = Permute(LoadBlock(key_bytes), 64, kKeyChoice1);
  constexpr std::uint64_t kHalfMask = (std::uint64_t{1} << 28) - 1;
  // The 56 chosen bits split into two 28-bit halves that rotate separately.
  std::uint64_t c = chosen >> 28;
  std::uint64_t d = chosen & kHalfMask;
  RoundKeys& keys = slots_[static_cast<std::size_t>(slot)];
  for (int round = 0; round < 16; ++round) {
    const int shift = kKeyShifts[round];
    // Rotation within 28 bits: the mask clears what the left shift pushed above the half, which
    // for d would otherwise spill into c when the two are joined. With c = 0x8000000 and a shift
    // of 1, the result is 1. The shifts accumulate from round to round, so the rounds must run in
    // order.
    c = ((c << shift) | (c >> (28 - shift))) & kHalfMask;
    d = ((d << shift) | (d >> (28 - shift))) & kHalfMask;
    keys[round] = Permute((c << 28) | d, 56, kKeyChoice2);
  }
}

bool DesCipher::EncryptBytes(const std::uint8_t* data, std::size_t length, int slot) {
  // Cleared before the checks, so a refused call cannot leave an earlier result looking current.
  // For the same reason data must not point into this output area: its first byte would be lost
  // before it is read.
  cipher_output_[0] = 0;
  cipher_length_ = 0;
  // At the limit of 8183 bytes there are 1022 full blocks and 7 bytes over, giving 8184 cipher
  // bytes with the zero byte at index 8184. One byte more would give 8192 and leave no room for
  // it.
  if (!ValidSlot(slot) || length > kMaxEncryptLength) return false;
  const RoundKeys& keys = slots_[static_cast<std::size_t>(slot)];
  const std::size_t full_blocks = length / kBlockSize;
  const std::size_t rest = length % kBlockSize;
  TransformFullBlocks(data, full_blocks, cipher_output_.data(), keys, false);
  cipher_length_ = full_blocks * kBlockSize;
  // Every length but exactly 8 ends with a padded block, even an empty one (then all zeros).
  if (length != kBlockSize) {
    TransformPartialBlock(data + cipher_length_, rest, cipher_output_.data() + cipher_length_,
                          kBlockSize, keys, false);
    cipher_length_ += kBlockSize;
  }
  // Cipher bytes can themselves be zero, so the end of the result is known from CipherLength, not
  // from this terminator.
  cipher_output_[cipher_length_] = 0;
  return true;
}

bool DesCipher::DecryptBytes(const std::uint8_t* data, std::size_t length, int slot) {
  plain_output_[0] = 0;
  plain_length_ = 0;
  // 8191 bytes fill the area up to its last byte, which takes the terminator.
  if (!ValidSlot(slot) || length > kMaxDecryptLength) return false;
  const RoundKeys& keys = slots_[static_cast<std::size_t>(slot)];
  const std::size_t full_blocks = length / kBlockSize;
  const std::size_t rest = length % kBlockSize;
  TransformFullBlocks(data, full_blocks, plain_output_.data(), keys, true);
  // Zero padding added by encryption is not removed here: "abc" encrypted and decrypted again
  // comes back as 8 bytes, the last five zero.
  plain_length_ = full_blocks * kBlockSize;
  if (rest > 0) {
    TransformPartialBlock(data + plain_length_, rest, plain_output_.data() + plain_length_, rest,
                          keys, true);
    plain_length_ += rest;
  }
  plain_output_[plain_length_] = 0;
  return true;
}

}  // namespace halyard
