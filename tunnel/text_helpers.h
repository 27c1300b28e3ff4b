#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace halyard {

// Texts here are in the system code page (SystemCodeSet()).

// True when any of the first `length` bytes has its top bit set (a non-ASCII character).
bool HasNonAscii(const char* text, std::size_t length);

// True when no byte is a Latin letter A-Z or a-z; an empty text gives true.
bool HasNoLatinLetter(std::string_view text);

// Converts the zero-terminated `text`, terminator included, to UTF-8 in `out`. False when the
// result with its terminator needs more than `capacity` bytes or `text` is not valid in the
// system code page; `out` is then unusable.
bool AnsiToUtf8(const char* text, char* out, std::size_t capacity);

// Converts UTF-8 up to the first zero byte (or the end) to the system code page. Invalid bytes
// and characters the code page lacks become '?'; the rest of the text is kept.
std::string Utf8ToAnsi(std::string_view utf8_bytes);

// Each byte in lowercase hexadecimal without leading zeros ("%x"), joined: 00 0A FF -> "0aff".
std::string HexString(const std::uint8_t* bytes, std::size_t length);

}  // namespace halyard
