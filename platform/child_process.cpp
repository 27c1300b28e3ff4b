/*
 * Starts programs with posix_spawnp and, in RunProgram, gathers their output through two pipes
 * until both end or the time limit passes. RunProgram is built from SpawnProgram and
 * WaitProgramExit; code that calls SpawnProgram directly has to wait for the pid itself, or the
 * ended child stays a zombie. The child leads its own process group, which lets a timeout kill
 * reach descendants that stayed in it.
 */
#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>

extern char** environ;

namespace halyard {

namespace {

// The two ends of a pipe, each closed once.
class Pipe {
 public:
  Pipe() {
    // O_CLOEXEC keeps both ends out of programs that other threads start meanwhile. The copies
    // dup2 makes in the child lack the flag, so its stdout and stderr survive the exec.
    if (::pipe2(ends_.data(), O_CLOEXEC) != 0) ends_ = {-1, -1};
  }
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  bool valid() const { return ends_[0] >= 0; }
  int read_end() const { return ends_[0]; }
  int write_end() const { return ends_[1]; }
  void CloseRead() { Close(ends_[0]); }
  void CloseWrite() { Close(ends_[1]); }

 private:
  // Takes the descriptor by reference to store -1, so the destructor does not close a number that
  // was closed early and has since been reused.
  static void Close(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  std::array<int, 2> ends_{-1, -1};
};

}  // namespace

pid_t SpawnProgram(const std::vector<std::string>& argv, const std::string& cwd, int out_fd,
                   int err_fd) {
  if (argv.empty()) return -1;
  std::vector<char*> args;
  // These pointers lead into the strings of argv, which must stay unchanged until posix_spawnp
  // returns.
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child performs the actions in the order they are added, so the dup2 calls must precede the
  // closing of descriptors from 3 up.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (out_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  if (err_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  // A socket kept open in a child would keep a connection of ours alive.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  // Group 0 means a new group numbered like the child's pid, which is why RunProgram can signal
  // -pid.
  posix_spawnattr_setpgroup(&attributes, 0);

  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ) != 0) pid = -1;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int WaitProgramExit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    // A signal handler running in this process only interrupts the wait, so it is retried; other
    // errors, such as a pid that is no child, end it.
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

ProgramResult RunProgram(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                         const std::string& cwd) {
  ProgramResult result;
  Pipe out_pipe;
  Pipe err_pipe;
  if (!out_pipe.valid() || !err_pipe.valid()) return result;
  const pid_t pid = SpawnProgram(argv, cwd, out_pipe.write_end(), err_pipe.write_end());
  // While this process holds a write end, the reads below would not see end of file even after the
  // child has exited.
  out_pipe.CloseWrite();
  err_pipe.CloseWrite();

  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::array<pollfd, 2> reads{pollfd{out_pipe.read_end(), POLLIN, 0},
                              pollfd{err_pipe.read_end(), POLLIN, 0}};
  std::array<std::string*, 2> into{&result.out, &result.err};
  // With no child there is nothing to read: the loop is skipped and the result keeps its exit code
  // of -1.
  int open_pipes = pid > 0 ? 2 : 0;
  while (open_pipes > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      ::kill(-pid, SIGKILL);
      break;
    }
    if (::poll(reads.data(), reads.size(), static_cast<int>(left.count())) < 0 && errno != EINTR) {
      break;
    }
    for (std::size_t i = 0; i < reads.size(); ++i) {
      if (reads[i].fd < 0 || reads[i].revents == 0) continue;
      char buffer[4096];
      // One read per ready pipe and round drains both in turn, so a child that fills stderr is not
      // stuck while stdout is awaited.
      const ssize_t count = ::read(reads[i].fd, buffer, sizeof buffer);
      if (count > 0) {
        into[i]->append(buffer, static_cast<std::size_t>(count));
      } else if (count == 0 || errno != EINTR) {
        // poll skips negative descriptors, so this retires the entry; the pipe's destructor still
        // closes the real one.
        reads[i].fd = -1;
        --open_pipes;
      }
    }
  }
  if (pid > 0) {
    // Also done after a timeout, to reap the killed child; its code is then dropped and exit_code
    // stays -1.
    const int code = WaitProgramExit(pid);
    if (!result.timed_out) result.exit_code = code;
  }
  return result;
}

bool ProgramInPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (name.empty() || name.find('/') != std::string::npos || path == nullptr) return false;
  const std::string folders = path;
  std::size_t begin = 0;
  // With <=, a trailing colon still yields an empty last entry: "/bin:" checks "/bin" and then
  // ".".
  while (begin <= folders.size()) {
    std::size_t end = folders.find(':', begin);
    if (end == std::string::npos) end = folders.size();
    const std::string folder = end > begin ? folders.substr(begin, end - begin) : ".";
    if (::access((folder + "/" + name).c_str(), X_OK) == 0) return true;
    begin = end + 1;
  }
  return false;
}

}  // namespace halyard
