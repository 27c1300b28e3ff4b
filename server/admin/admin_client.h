#pragma once

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

namespace halyard {

// The client side of the admin socket, for the subcommands `notice ACCOUNT TEXT`,
// `close ACCOUNT REASON` and `sessions`. Sends `words` to the server at `socket_path`, writes
// the answer's lines after "ok" to `out` or the error to `err`, and returns the exit status:
// 0 done, 1 refused by the server, 2 no answer from a server.
int RunAdminCommand(const std::string& socket_path, const std::vector<std::string>& words,
                    std::ostream& out, std::ostream& err,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace halyard
