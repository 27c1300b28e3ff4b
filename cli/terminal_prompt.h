#pragma once

#include <string>
#include <string_view>

#include "platform/socket.h"

namespace halyard {

// Questions on the controlling terminal itself rather than on standard input and output, so
// that they reach the user with the output piped into a log. Cancel() may come from any
// thread: it ends the question in progress and every later one.
class TerminalPrompt {
 public:
  enum class Outcome {
    kAnswered,
    kEndOfInput,  // the user ended the input (Ctrl-D) without answering
    kCancelled,
    kNoTerminal,  // the process has no controlling terminal
  };
  struct Answer {
    Outcome outcome = Outcome::kNoTerminal;
    std::string text;  // the line typed, without its line break
  };

  TerminalPrompt();
  TerminalPrompt(const TerminalPrompt&) = delete;
  TerminalPrompt& operator=(const TerminalPrompt&) = delete;

  // Shows `question` and reads one line; with `echo` false the typed characters are not shown
  // (the terminal's settings come back afterwards, also when the question is cancelled).
  Answer Ask(std::string_view question, bool echo);
  // Writes one line to the terminal, if there is one.
  void Say(std::string_view line);
  void Cancel();

 private:
  Socket cancelled_;  // an eventfd (Socket is the project's owner of any descriptor), readable
                      // once Cancel() has run
};

}  // namespace halyard
