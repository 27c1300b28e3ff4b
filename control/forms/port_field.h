#pragma once

#include <cstdint>
#include <string_view>

namespace halyard {

// A local port as the network settings take it from its text field: an empty text is 0 (that
// protocol off), a text holding an ASCII letter is -1 (refused by the save), any other text is
// its leading decimal number as the C library reads it.
std::int32_t PortFieldValue(std::string_view text);

}  // namespace halyard
