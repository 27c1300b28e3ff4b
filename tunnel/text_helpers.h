#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace halyard {

// The program's texts are UTF-8 whatever the locale (platform/code_page.h), as are the wire's
// account name and notices: the two conversions below only check and clean the bytes.

// True when any of the first `length` bytes has its top bit set (a non-ASCII character).
bool HasNonAscii(const char* text, std::size_t length);

// True when no byte is a Latin letter A-Z or a-z; an empty text gives true.
bool HasNoLatinLetter(std::string_view text);

// Copies the zero-terminated `text`, terminator included, into `out` as the wire's UTF-8. False
// when it needs more than `capacity` bytes with its terminator or `text` is not valid UTF-8;
// `out` is then unusable.
bool CopyValidUtf8(const char* text, char* out, std::size_t capacity);

// The wire's UTF-8 up to the first zero byte (or the end) as a text of the program: each
// ill-formed sequence becomes '?'; the rest of the text is kept.
std::string Utf8UpToZero(std::string_view utf8_bytes);

// Each byte in lowercase hexadecimal without leading zeros ("%x"), joined: 00 0A FF -> "0aff".
std::string HexString(const std::uint8_t* bytes, std::size_t length);

}  // namespace halyard
