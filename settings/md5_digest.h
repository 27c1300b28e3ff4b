#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace halyard {

// MD5 (RFC 1321) of a text's bytes as 32 lowercase hexadecimal characters. The bytes are
// hashed as given; a password's digest is PasswordDigest (settings/password_digest.h), over
// its GBK bytes.
class Md5Digest {
 public:
  // Writes exactly 32 characters to `out` and no terminator (callers pass a zeroed 33-byte
  // buffer). Always true.
  bool HexDigest(std::string_view text, char* out);

  static std::string Hex(std::string_view text);

 private:
  static constexpr std::size_t kBlockSize = 64;

  void Reset();
  void Update(const std::uint8_t* data, std::size_t length);
  std::array<std::uint8_t, 16> Finish();
  void ProcessBlock(const std::uint8_t* block);

  std::array<std::uint32_t, 4> state_{};
  std::uint64_t bit_count_ = 0;
  std::array<std::uint8_t, kBlockSize> buffer_{};
};

}  // namespace halyard
