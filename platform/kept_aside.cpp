/*
 * Tries numbered names in turn and relies on link itself to refuse a taken one, which leaves no
 * gap between check and creation.
 */
#include "platform/kept_aside.h"

#include <unistd.h>

#include <cerrno>

namespace halyard {

std::optional<std::string> LinkAsDamaged(const std::string& path, int most) {
  for (int number = 0; number <= most; ++number) {
    std::string kept = path + ".damaged";
    if (number > 0) kept += '.' + std::to_string(number);
    if (::link(path.c_str(), kept.c_str()) == 0) return kept;
    // Another number helps only against a taken name.
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace halyard
