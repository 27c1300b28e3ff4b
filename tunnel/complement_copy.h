#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace halyard {

// Writes the bitwise complement of `length` bytes of `in` to `out`; `out` may be `in`.
// Thirty-two bytes at a time: compilers leave a byte loop byte by byte at -O2, and a loop
// whose input and output may be the same buffer is not vectorised for us.
inline void CopyComplemented(std::uint8_t* out, const std::uint8_t* in, std::size_t length) {
  using Block = std::uint64_t __attribute__((vector_size(32)));
  std::size_t i = 0;
  for (; i + sizeof(Block) <= length; i += sizeof(Block)) {
    Block block;
    std::memcpy(&block, in + i, sizeof(block));
    block = ~block;
    std::memcpy(out + i, &block, sizeof(block));
  }
  for (; i + sizeof(std::uint64_t) <= length; i += sizeof(std::uint64_t)) {
    std::uint64_t word;
    std::memcpy(&word, in + i, sizeof(word));
    word = ~word;
    std::memcpy(out + i, &word, sizeof(word));
  }
  for (; i < length; ++i) out[i] = static_cast<std::uint8_t>(~in[i]);
}

}  // namespace halyard
