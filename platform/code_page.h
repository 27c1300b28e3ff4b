#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace halyard {

// Texts are UTF-8 inside the program, whatever the locale. The files the service and its other
// clients share (server.dat, config.ini), the list the service sends and the password bytes
// under the login digest are GBK (code page 936): texts are converted exactly where those are
// read or written, with the two helpers below.
inline constexpr char kServiceCodeSet[] = "GBK";

// The GBK form of a UTF-8 text; nothing when the text is not valid UTF-8 or holds a character
// GBK lacks (an emoji, for example).
std::optional<std::string> Utf8ToGbk(std::string_view utf8);

// The UTF-8 form of a GBK text; each byte sequence that is no GBK character becomes '?'.
std::string GbkToUtf8(std::string_view gbk);

// True when `text` is well-formed UTF-8.
bool IsValidUtf8(std::string_view text);

// True when `code_set` names UTF-8 ("UTF-8", "utf8", ...).
bool IsUtf8CodeSet(std::string_view code_set);

// Converts `text` between two iconv code sets; nothing when a code set is unknown or the text
// holds a byte sequence that is invalid in `from_code` or has no form in `to_code`.
std::optional<std::string> ConvertText(std::string_view text, const char* from_code,
                                       const char* to_code);

// Converts UTF-8 to `to_code`, replacing each invalid byte, and each character that has no
// form in `to_code`, by '?'. Never fails on the text; an unknown code set gives nothing.
std::optional<std::string> ConvertUtf8Lossy(std::string_view utf8, const char* to_code);

}  // namespace halyard
