// SplitFields over arbitrary text; the first byte is the separator. Besides running clean,
// the fields must hold no separator and number one per separator, plus at most the rest.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "settings/config_store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const char separator = static_cast<char>(data[0]);
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  std::vector<std::string> fields{"stale"};
  halyard::ConfigStore::SplitFields(text, separator, fields);

  const auto separators = static_cast<std::size_t>(std::count(text.begin(), text.end(), separator));
  if (fields.size() != separators && fields.size() != separators + 1) std::abort();
  std::size_t covered = separators;
  for (const std::string& field : fields) {
    if (field.find(separator) != std::string::npos) std::abort();
    covered += field.size();
  }
  if (covered > text.size()) std::abort();
  if (fields.size() == separators + 1 && covered != text.size()) std::abort();
  return 0;
}
