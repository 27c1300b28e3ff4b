#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tunnel/control_messages.h"

namespace halyard {

// The account page's lines for an accepted login answer: account name, account type, server
// name, login time, the connection and bandwidth limits and the remaining time or expiry date.
std::vector<std::string> BuildAccountInfo(const StatusRecord& answer, std::string_view user_name,
                                          std::string_view server_name,
                                          std::string_view login_time);

}  // namespace halyard
