#pragma once

#include <string>
#include <string_view>

namespace halyard::route {

// A name as the rules compare it: ASCII letters in lower case, one trailing dot dropped.
std::string CanonicalName(std::string_view name);

}  // namespace halyard::route
