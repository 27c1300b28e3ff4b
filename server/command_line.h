#pragma once

namespace halyard {

// halyard-server's command line: `serve` (also with no subcommand) runs the service until
// SIGINT or SIGTERM; `notice`, `close` and `sessions` talk to a running one through its
// admin socket. Returns the exit status.
int RunServerCommandLine(int argc, char** argv);

}  // namespace halyard
