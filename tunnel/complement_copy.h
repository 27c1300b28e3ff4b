#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace halyard {

// Writes the bitwise complement of `length` bytes of `in` to `out`; `out` may be `in`.
// Eight bytes at a time: compilers leave a byte loop byte by byte at -O2.
inline void CopyComplemented(std::uint8_t* out, const std::uint8_t* in, std::size_t length) {
  std::size_t i = 0;
  for (; i + sizeof(std::uint64_t) <= length; i += sizeof(std::uint64_t)) {
    std::uint64_t word;
    std::memcpy(&word, in + i, sizeof(word));
    word = ~word;
    std::memcpy(out + i, &word, sizeof(word));
  }
  for (; i < length; ++i) out[i] = static_cast<std::uint8_t>(~in[i]);
}

}  // namespace halyard
