#pragma once

// Programs that a test starts: one that runs to its end with its output captured and a time
// limit, and one that runs in the background until the test is done with it.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/child_process.h"

namespace halyard::test {

using CommandResult = ProgramResult;

// Runs `argv` to its end, capturing stdout and stderr. Past `limit` its process group is
// killed and the result says timed_out.
inline CommandResult RunCommand(const std::vector<std::string>& argv,
                                std::chrono::milliseconds limit, const std::string& cwd = "") {
  return RunProgram(argv, limit, cwd);
}

// A program running in the background (its output discarded) until the object goes; then its
// process group is ended.
class BackgroundProcess {
 public:
  BackgroundProcess(const std::vector<std::string>& argv, const std::string& cwd);
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  bool started() const { return pid_ > 0; }
  // False once the program has ended.
  bool Running() const;

 private:
  pid_t pid_;
};

}  // namespace halyard::test
