#pragma once

// Other programs run from an argument vector (never through a shell): one that runs to its end
// with its output captured under a time limit, and the spawn and wait beneath it.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace halyard {

struct ProgramResult {
  int exit_code = -1;  // -1 when the program did not start or did not end by itself
  bool timed_out = false;
  std::string out;
  std::string err;
};

// Starts `argv` (argv[0] looked up in PATH) in a process group of its own, standard input on
// /dev/null, stdout and stderr on the given descriptors (-1: /dev/null), in `cwd` when it is
// not empty. No other descriptor of this process reaches the child. Returns the pid, or -1.
pid_t SpawnProgram(const std::vector<std::string>& argv, const std::string& cwd, int out_fd,
                   int err_fd);

// Waits for `pid` to end; its exit code, or -1 when a signal ended it.
int WaitProgramExit(pid_t pid);

// Runs `argv` to its end, capturing stdout and stderr. Past `limit` its process group is killed
// and the result says timed_out.
ProgramResult RunProgram(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                         const std::string& cwd = "");

// True when `name` is an executable file in one of PATH's folders.
bool ProgramInPath(const std::string& name);

}  // namespace halyard
