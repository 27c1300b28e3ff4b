#pragma once

namespace halyard {

// halyard-cli's command line: with no subcommand the headless client runs in the current
// folder; the subcommands change that folder's settings and server list. Returns the exit
// status.
int RunCliCommandLine(int argc, char** argv);

}  // namespace halyard
