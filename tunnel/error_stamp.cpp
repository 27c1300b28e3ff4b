#include "tunnel/error_stamp.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/local_time.h"
#include "settings/des_cipher.h"
#include "tunnel/text_helpers.h"

namespace halyard {

namespace {

// Nothing ever decodes a stamp; the key only has to stay the same.
constexpr char kErrorStampKey[] = "HalyStmp";
constexpr std::size_t kTimeTextLength = 19;  // "YYYY-mm-dd HH:MM:SS"
constexpr std::size_t kStampBytes = 6;
constexpr std::size_t kStampLength = 6;

}  // namespace

std::string MakeErrorStamp() { return ErrorStampFor(FormatLocalTime("%Y-%m-%d %H:%M:%S")); }

std::string ErrorStampFor(std::string_view local_time_text) {
  std::array<std::uint8_t, kTimeTextLength> time_text{};
  std::memcpy(time_text.data(), local_time_text.data(),
              std::min(local_time_text.size(), time_text.size()));

  auto cipher = std::make_unique<DesCipher>();  // about 16 KiB: kept off the thread's stack
  cipher->SetKey(kErrorStampKey, 0);
  cipher->EncryptBytes(time_text.data(), time_text.size(), 0);
  // The cipher bytes count as a zero-terminated string: only those before the first zero.
  const std::uint8_t* output = cipher->CipherOutput();
  const std::size_t text_length = std::find(output, output + cipher->CipherLength(), 0) - output;
  const std::size_t tail = std::min(text_length, kStampBytes);

  std::string stamp = HexString(output + text_length - tail, tail).substr(0, kStampLength);
  stamp.resize(kStampLength, '0');  // fewer than six characters when the string was short
  return stamp;
}

}  // namespace halyard
