/*
 * Turns a port field's text into a number, testing for letters first, so "80a" gives -1 and not
 * 80.
 */
#include "control/forms/port_field.h"

#include <algorithm>

#include "settings/c_text_number.h"

namespace halyard {

std::int32_t PortFieldValue(std::string_view text) {
  if (text.empty()) return 0;
  const bool has_letter = std::any_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
  if (has_letter) return -1;
  return CTextToInt(text);
}

}  // namespace halyard
