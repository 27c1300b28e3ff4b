#pragma once

#include <cstdint>
#include <string_view>

namespace halyard {

// The C runtime's decimal reading as the file formats rely on it: leading white space
// (space, \t, \n, \v, \f, \r), an optional sign, then decimal digits; 0 when no digit follows.
// Values beyond the 32-bit range saturate at its limits, as the runtime of the original
// platform does, instead of being undefined.
std::int32_t CTextToInt(std::string_view text);

// Dotted IPv4 text to a network-order address with inet_addr's rules (one to four
// parts, decimal, octal or hexadecimal), read up to its first zero byte as a C string is.
// Text that is no address gives all bits set.
std::uint32_t DottedTextToAddress(std::string_view text);

}  // namespace halyard
