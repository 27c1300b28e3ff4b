#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/event_target.h"

namespace halyard {

// Replaces each "%s" and "%d" of `pattern`, in order, by the next of `values`; a marker
// without a value is left as it stands.
std::string FillIn(std::string_view pattern, std::initializer_list<std::string_view> values);

// Posts one run-log line (a RunLogLine event) to `owner`, when there is one.
void PostLogLine(EventTarget* owner, std::string text);

// Posts `pattern` with the error stamp for its "%s" and `code` for its "%d".
void PostFailureLine(EventTarget* owner, std::string_view pattern, long code);

}  // namespace halyard
