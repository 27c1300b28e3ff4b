#pragma once

#include <string>
#include <string_view>

namespace halyard {

// The 6 lowercase hexadecimal characters that every failure line of the run log shows in
// front of its error number, derived from the current local time.
std::string MakeErrorStamp();

// The stamp of a given "%Y-%m-%d %H:%M:%S" time text (its first 19 bytes, zero-filled).
std::string ErrorStampFor(std::string_view local_time_text);

}  // namespace halyard
