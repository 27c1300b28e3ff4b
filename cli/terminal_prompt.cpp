/*
 * Asks questions on /dev/tty and reads one line for each, waiting on the terminal and on a cancel
 * descriptor at once. Ask() and Say() open the terminal anew for each call, so the eventfd that
 * Cancel() writes is the only state kept between calls.
 */
#include "cli/terminal_prompt.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>

namespace halyard {

namespace {

// Longest answer kept; the rest of a longer line is read and dropped.
constexpr std::size_t kLongestAnswer = 1024;

void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

// Turns the terminal's echo off for as long as it lives, and the old settings back on after.
class EchoOff {
 public:
  explicit EchoOff(int fd) : fd_(fd) {
    if (::tcgetattr(fd_, &saved_) != 0) return;
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;  // the line break still shows, so the next output starts a line
    // active_ stays false when either terminal call fails, so the destructor restores only
    // settings that were read and changed.
    active_ = ::tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
  }
  ~EchoOff() {
    if (active_) ::tcsetattr(fd_, TCSAFLUSH, &saved_);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  int fd_;
  termios saved_{};
  bool active_ = false;
};

Socket OpenTerminal() { return Socket(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC)); }

}  // namespace

TerminalPrompt::TerminalPrompt() : cancelled_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void TerminalPrompt::Cancel() {
  // Ask() polls this descriptor but does not read it, so one write keeps it readable and ends
  // later questions too.
  const std::uint64_t one = 1;
  ssize_t written;
  do {
    written = ::write(cancelled_.fd(), &one, sizeof(one));
  } while (written < 0 && errno == EINTR);
}

void TerminalPrompt::Say(std::string_view line) {
  const Socket terminal = OpenTerminal();
  if (!terminal) return;
  WriteAll(terminal.fd(), std::string(line) + "\n");
}

TerminalPrompt::Answer TerminalPrompt::Ask(std::string_view question, bool echo) {
  const Socket terminal = OpenTerminal();
  if (!terminal) return Answer{Outcome::kNoTerminal, {}};
  const int fd = terminal.fd();
  // Echo goes off before the question shows, since TCSAFLUSH discards input not yet read. Declared
  // after the terminal, the guard restores the settings before the descriptor closes.
  std::optional<EchoOff> echo_off;
  if (!echo) echo_off.emplace(fd);
  WriteAll(fd, question);

  Answer answer{Outcome::kAnswered, {}};
  for (;;) {
    pollfd waits[2] = {{fd, POLLIN, 0}, {cancelled_.fd(), POLLIN, 0}};
    const int ready = ::poll(waits, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return Answer{Outcome::kCancelled, {}};
    }
    // Checked before the terminal is read, so a cancel wins over a line that is ready at the same
    // moment.
    if (waits[1].revents != 0) return Answer{Outcome::kCancelled, {}};
    char buffer[256];
    const ssize_t got = ::read(fd, buffer, sizeof(buffer));
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return Answer{Outcome::kEndOfInput, {}};
    // A long answer takes several rounds: 300 characters and the line break can come as 256 and
    // then 45 bytes.
    for (ssize_t i = 0; i < got; ++i) {
      if (buffer[i] == '\n') return answer;
      if (answer.text.size() < kLongestAnswer) answer.text.push_back(buffer[i]);
    }
  }
}

}  // namespace halyard
