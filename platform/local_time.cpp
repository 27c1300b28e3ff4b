#include "platform/local_time.h"

#include <ctime>

namespace halyard {

std::string FormatLocalTime(const char* strftime_format) {
  return FormatLocalTime(strftime_format, std::time(nullptr));
}

std::string FormatLocalTime(const char* strftime_format, std::time_t moment) {
  std::tm local{};
  if (strftime_format == nullptr || ::localtime_r(&moment, &local) == nullptr) return {};
  // strftime gives 0 both for an empty result and for one that does not fit: grow a few times.
  for (std::size_t capacity = 128; capacity <= 16384; capacity *= 4) {
    std::string text(capacity, '\0');
    std::size_t length = std::strftime(text.data(), text.size(), strftime_format, &local);
    if (length > 0) {
      text.resize(length);
      return text;
    }
  }
  return {};
}

}  // namespace halyard
