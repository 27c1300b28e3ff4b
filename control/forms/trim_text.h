#pragma once

#include <string>

namespace halyard {

// Removes white space (space, \t, \n, \v, \f, \r) from both ends of `text`, in place.
void TrimWhiteSpace(std::string& text);

}  // namespace halyard
