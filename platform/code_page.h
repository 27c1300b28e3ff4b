#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace halyard {

// The code set of the user's locale (LC_CTYPE from the environment), the system code page of
// every text that is not on the wire. The plain C/POSIX locale, whose code set is only ASCII,
// counts as UTF-8 (ASCII is a subset of it and the program's own texts are UTF-8).
std::string SystemCodeSet();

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
