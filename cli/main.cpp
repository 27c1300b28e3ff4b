#include <csignal>

#include "cli/command_line.h"
#include "platform/open_file_limit.h"

int main(int argc, char** argv) {
  // A closed standard output must not kill the client before it has logged out.
  std::signal(SIGPIPE, SIG_IGN);
  halyard::RaiseOpenFileLimit();
  return halyard::RunCliCommandLine(argc, argv);
}
