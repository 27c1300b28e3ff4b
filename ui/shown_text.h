#pragma once

#include <QString>
#include <string>

namespace halyard {

// A text with "\r\n" line ends (as the session's reports and the about text carry them) as
// the text widgets show it.
QString ShownText(const std::string& text);

}  // namespace halyard
