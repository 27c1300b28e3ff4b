#pragma once

#include <string>

namespace halyard {

// The current local time written with strftime, e.g. "%Y-%m-%d %H:%M:%S".
std::string FormatLocalTime(const char* strftime_format);

}  // namespace halyard
