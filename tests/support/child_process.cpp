/*
 * Starts a program without passing it any output descriptor and kills its whole process group,
 * children included, when the object goes.
 */
#include "support/child_process.h"

#include <signal.h>
#include <sys/wait.h>

namespace halyard::test {

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv, const std::string& cwd)
    : pid_(SpawnProgram(argv, cwd, -1, -1)) {}

BackgroundProcess::~BackgroundProcess() {
  // After a failed start there is nothing to end, and negating a pid of -1 would aim the signal at
  // process 1.
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGKILL);
  WaitProgramExit(pid_);
}

bool BackgroundProcess::Running() const {
  return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0;
}

}  // namespace halyard::test
