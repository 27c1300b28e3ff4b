#pragma once

#include <string>
#include <vector>

namespace halyard {

class ReferenceServer;

// Carries out one admin request on `server` and returns the answer text:
//   notice ACCOUNT TEXT    the account's session gets a notice with TEXT
//   close ACCOUNT REASON   the account's session gets a close notice with REASON (0-255)
//   sessions               one line per live session
std::string ExecuteAdminCommand(ReferenceServer& server, const std::vector<std::string>& words);

}  // namespace halyard
