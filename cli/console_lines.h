#pragma once

#include <string>
#include <string_view>

namespace halyard {

// The labels that start the client's output lines, one per kind of text.
inline constexpr std::string_view kStatusLabel = "status:";
inline constexpr std::string_view kMessageLabel = "message: ";
inline constexpr std::string_view kLogLabel = "log: ";
inline constexpr std::string_view kNoticeLabel = "notice: ";
inline constexpr std::string_view kAccountLabel = "account: ";

// `text` as one line: the line breaks at its end are dropped, those inside become spaces.
std::string OneLine(std::string_view text);

// Writes `label` and `text` as one line to standard output with a single write, so that a
// reader behind a pipe gets it at once and lines from different threads never mix. A reader
// that went away is ignored.
void PrintLine(std::string_view label, std::string_view text);
// The same on standard error: for what must reach the user even when the output goes to a
// file or to nobody.
void PrintErrorLine(std::string_view label, std::string_view text);

}  // namespace halyard
