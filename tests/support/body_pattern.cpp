/*
 * Produces the repeatable bytes of test bodies from one block that is built on first use and only
 * read afterwards. Any range of a body can be computed by itself, so sender and checker need not
 * keep the body.
 */
#include "support/body_pattern.h"

#include <algorithm>
#include <fstream>

namespace halyard::test {

const BodyPattern& BodyPattern::Get() {
  static const BodyPattern pattern;
  return pattern;
}

BodyPattern::BodyPattern() : block_(kPeriod) {
  // The start value must not be zero: shifts and XORs of zero give zero, and the whole block would
  // be zeros.
  std::uint64_t state = 0x9e3779b97f4a7c15ULL;
  for (std::uint8_t& byte : block_) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    byte = static_cast<std::uint8_t>(state >> 24);
  }
}

void BodyPattern::Fill(int variant, std::uint64_t at, std::uint8_t* into, std::size_t count) const {
  // With kPeriod 1048589, variant 1 at position 1000000 gives 1104729 % 1048589, so copying starts
  // at 56140 in the block.
  std::size_t from =
      static_cast<std::size_t>((at + static_cast<std::uint64_t>(variant) * 104'729) % kPeriod);
  while (count > 0) {
    const std::size_t run = std::min(count, kPeriod - from);
    std::copy_n(block_.data() + from, run, into);
    into += run;
    count -= run;
    from = 0;
  }
}

bool BodyPattern::WriteFile(const std::string& path, int variant, std::uint64_t size) const {
  std::ofstream file(path, std::ios::binary);
  std::vector<std::uint8_t> chunk(1 << 16);
  // The last chunk may be shorter; a failed write ends the loop early and makes the result false.
  for (std::uint64_t at = 0; at < size && file; at += chunk.size()) {
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), size - at));
    Fill(variant, at, chunk.data(), count);
    file.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(count));
  }
  return static_cast<bool>(file);
}

}  // namespace halyard::test
