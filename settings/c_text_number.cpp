/*
 * Reads decimal integers and dotted IPv4 addresses from views that need not end in a zero byte;
 * odd input gives a defined value, not an error.
 */
#include "settings/c_text_number.h"

#include <arpa/inet.h>

#include <limits>
#include <string>

namespace halyard {

namespace {

bool IsCSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

std::int32_t CTextToInt(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsCSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int64_t kMagnitudeCap = kMax + 1;  // enough to saturate either way
  std::int64_t magnitude = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    magnitude = magnitude * 10 + (text[i] - '0');
    // Capping at 2147483648 after each digit keeps the next multiplication well inside 64 bits:
    // "-99999999999" ends as -2147483648, the same digits without the sign as 2147483647.
    if (magnitude > kMagnitudeCap) magnitude = kMagnitudeCap;
  }
  if (negative) return static_cast<std::int32_t>(-magnitude);
  return static_cast<std::int32_t>(magnitude > kMax ? kMax : magnitude);
}

std::uint32_t DottedTextToAddress(std::string_view text) {
  const std::string terminated(text.substr(0, text.find('\0')));
  return ::inet_addr(terminated.c_str());
}

}  // namespace halyard
