/*
 * Hands the process arguments to RunServerCommandLine and returns its result as the exit status.
 */
#include "server/command_line.h"

int main(int argc, char** argv) { return halyard::RunServerCommandLine(argc, argv); }
