/*
 * Strips both ends of a string in place; the tail goes first, so that `first` still indexes the
 * untouched front.
 */
#include "control/forms/trim_text.h"

#include <string_view>

namespace halyard {

void TrimWhiteSpace(std::string& text) {
  constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";
  const std::size_t first = text.find_first_not_of(kWhiteSpace);
  if (first == std::string::npos) {
    text.clear();
    return;
  }
  text.erase(text.find_last_not_of(kWhiteSpace) + 1);
  text.erase(0, first);
}

}  // namespace halyard
