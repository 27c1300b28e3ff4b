#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace halyard {

// DES (FIPS 46) in ECB mode over byte strings of any length, with zero padding:
// encrypting L bytes gives 8 cipher bytes for L <= 8 and (L/8 + 1) * 8 for L > 8; decrypting
// L bytes gives exactly L plain bytes. Results are left in two 8192-byte areas, each followed
// by a zero byte. About 16 KiB: make one per task.
class DesCipher {
 public:
  static constexpr std::size_t kOutputAreaSize = 8192;
  static constexpr std::size_t kMaxEncryptLength = 8183;  // 8184 cipher bytes + the zero byte
  static constexpr std::size_t kMaxDecryptLength = 8191;

  DesCipher();

  // Keys `slot` (0 or 1) from the first 8 bytes of `key_text`; shorter keys are zero-filled.
  void SetKey(std::string_view key_text, int slot);

  // Returns false and leaves an empty output (first byte zero) when `length` is beyond what
  // the output area holds or `slot` is not 0 or 1.
  bool EncryptBytes(const std::uint8_t* data, std::size_t length, int slot);
  bool DecryptBytes(const std::uint8_t* data, std::size_t length, int slot);

  const std::uint8_t* CipherOutput() const { return cipher_output_.data(); }
  const std::uint8_t* PlainOutput() const { return plain_output_.data(); }
  // Number of bytes the last call left in each area (before the zero byte).
  std::size_t CipherLength() const { return cipher_length_; }
  std::size_t PlainLength() const { return plain_length_; }

 private:
  using RoundKeys = std::array<std::uint64_t, 16>;  // 48-bit subkeys, round 1 first

  static bool ValidSlot(int slot) { return slot == 0 || slot == 1; }

  std::array<RoundKeys, 2> slots_{};
  std::array<std::uint8_t, kOutputAreaSize> cipher_output_{};
  std::array<std::uint8_t, kOutputAreaSize> plain_output_{};
  std::size_t cipher_length_ = 0;
  std::size_t plain_length_ = 0;
};

}  // namespace halyard
