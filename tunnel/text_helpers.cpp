/*
 * Checks, copies and formats text held as plain bytes. CopyValidUtf8 refuses ill-formed input,
 * while Utf8UpToZero repairs it and goes on.
 */
#include "tunnel/text_helpers.h"

#include <algorithm>
#include <cstring>

#include "platform/code_page.h"

namespace halyard {

bool HasNonAscii(const char* text, std::size_t length) {
  return std::any_of(text, text + length,
                     [](char c) { return (static_cast<unsigned char>(c) & 0x80) != 0; });
}

bool HasNoLatinLetter(std::string_view text) {
  return std::none_of(text.begin(), text.end(),
                      [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}

bool CopyValidUtf8(const char* text, char* out, std::size_t capacity) {
  if (text == nullptr || out == nullptr) return false;
  const std::string_view source(text);
  // The extra 1 is the terminator: "hello" needs a capacity of 6. A refusal writes nothing to out.
  if (!IsValidUtf8(source) || source.size() + 1 > capacity) return false;
  std::memcpy(out, source.data(), source.size());
  out[source.size()] = '\0';
  return true;
}

std::string Utf8UpToZero(std::string_view utf8_bytes) {
  // Without a zero byte find() gives npos, and substr() then keeps the whole text.
  utf8_bytes = utf8_bytes.substr(0, utf8_bytes.find('\0'));
  // UTF-8 to UTF-8 only replaces what is ill-formed; it cannot fail.
  return ConvertUtf8Lossy(utf8_bytes, "UTF-8").value_or(std::string());
}

std::string HexString(const std::uint8_t* bytes, std::size_t length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(length * 2);
  for (std::size_t i = 0; i < length; ++i) {
    // A zero high digit is dropped, so the result cannot be split back into bytes: 01 23 and 12 03
    // both give "123".
    if (bytes[i] >= 0x10) text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 0x0F]);
  }
  return text;
}

}  // namespace halyard
