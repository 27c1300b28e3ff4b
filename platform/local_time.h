#pragma once

#include <ctime>
#include <string>

namespace halyard {

// The current local time written with strftime, e.g. "%Y-%m-%d %H:%M:%S".
std::string FormatLocalTime(const char* strftime_format);
// The same for a given moment.
std::string FormatLocalTime(const char* strftime_format, std::time_t moment);

}  // namespace halyard
