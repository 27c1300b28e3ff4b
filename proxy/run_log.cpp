/*
 * Builds run-log text from a pattern and posts it to the owner as an event; a failure line goes
 * through FillIn first and then through PostLogLine.
 */
#include "proxy/run_log.h"

#include "platform/service_event.h"
#include "tunnel/error_stamp.h"

namespace halyard {

std::string FillIn(std::string_view pattern, std::initializer_list<std::string_view> values) {
  std::string text;
  text.reserve(pattern.size() + 32);
  const auto* next = values.begin();
  for (std::size_t at = 0; at < pattern.size(); ++at) {
    const bool marker = pattern[at] == '%' && at + 1 < pattern.size() &&
                        (pattern[at + 1] == 's' || pattern[at + 1] == 'd');
    if (marker && next != values.end()) {
      // The value goes in as it is and is not scanned for markers itself: "%s%d" with "A" and "5"
      // gives "A5".
      text += *next++;
      ++at;
    } else {
      text += pattern[at];
    }
  }
  return text;
}

void PostLogLine(EventTarget* owner, std::string text) {
  if (owner != nullptr) owner->PostEvent(event::RunLogLine{std::move(text)});
}

void PostFailureLine(EventTarget* owner, std::string_view pattern, long code) {
  if (owner == nullptr) return;
  PostLogLine(owner, FillIn(pattern, {MakeErrorStamp(), std::to_string(code)}));
}

}  // namespace halyard
