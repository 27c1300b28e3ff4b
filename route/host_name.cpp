/*
 * Works byte by byte and drops a single final dot, so "A.com.." becomes "a.com."; non-ASCII bytes
 * stay unchanged.
 */
#include "route/host_name.h"

namespace halyard::route {

std::string CanonicalName(std::string_view name) {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  std::string canonical(name);
  for (char& c : canonical) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return canonical;
}

}  // namespace halyard::route
