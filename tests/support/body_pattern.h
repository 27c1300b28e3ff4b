#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace halyard::test {

// The bodies the test origins serve: a pseudo-random block repeated, started at an offset
// chosen by the variant. The block's length is no power of two, so a piece of a body delivered
// twice, out of order or from another transfer changes the digest.
class BodyPattern {
 public:
  static constexpr std::size_t kPeriod = (std::size_t{1} << 20) + 13;

  static const BodyPattern& Get();

  // Fills `into` with the bytes of body `variant` from position `at` on.
  void Fill(int variant, std::uint64_t at, std::uint8_t* into, std::size_t count) const;

  bool WriteFile(const std::string& path, int variant, std::uint64_t size) const;

 private:
  BodyPattern();
  std::vector<std::uint8_t> block_;
};

}  // namespace halyard::test
