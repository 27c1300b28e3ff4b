#pragma once

namespace halyard {

// The exit statuses of halyard-cli.
enum ExitStatus : int {
  kExitDone = 0,        // ended by SIGINT or SIGTERM (after the logout), or a command done
  kExitRefused = 1,     // a command refused (its message says why); the service did not
                        // start, or stopped with nothing to start it again
  kExitNoTerminal = 2,  // the login prompt had no terminal to ask on
  kExitNotAlone = 3,    // another client (window or headless) runs in this folder, or the
                        // folder or its lock cannot be used
};

}  // namespace halyard
