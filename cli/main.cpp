#include <csignal>

#include "cli/command_line.h"

int main(int argc, char** argv) {
  // A closed standard output must not kill the client before it has logged out.
  std::signal(SIGPIPE, SIG_IGN);
  return halyard::RunCliCommandLine(argc, argv);
}
