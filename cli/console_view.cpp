/*
 * Prints what service control reports as labelled lines and runs the login dialogue on the
 * terminal. PromptLogin repeats its two questions until CheckLogin accepts the answers or a
 * question goes unanswered, and it records a missing terminal for the exit status.
 */
#include "cli/console_view.h"

#include <unistd.h>

#include <string_view>

#include "cli/console_lines.h"

namespace halyard {

namespace {

constexpr std::string_view kNoTerminal =
    "no terminal to ask for the account and password on: store them first with "
    "`halyard-cli account NAME --password-stdin --remember-password on`";

}  // namespace

void ConsoleView::SetStatusText(const std::string& text) { PrintLine(kStatusLabel, text); }

void ConsoleView::ShowMessage(const std::string& text) { PrintLine(kMessageLabel, text); }

void ConsoleView::ShowFileWarning(const std::string& text) {
  // Goes through ShowMessage so that the warning also keeps its place among the other lines on
  // standard output.
  ShowMessage(text);
  PrintErrorLine(kMessageLabel, text);
}

void ConsoleView::ShowNotice(const std::string& title, const std::string& body) {
  PrintLine(kNoticeLabel, title.empty() ? body : title + " | " + body);
}

void ConsoleView::AppendRunLog(const std::string& line) { PrintLine(kLogLabel, line); }

void ConsoleView::ShowAccountInfo(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) PrintLine(kAccountLabel, line);
}

LoginAnswer ConsoleView::PromptLogin(const std::string& account) {
  // The prompt's messages are printed like every other message; a user reading the terminal
  // while the output goes elsewhere sees them on the terminal as well.
  const bool output_is_terminal = ::isatty(STDOUT_FILENO) == 1;
  for (;;) {
    const std::string question = account.empty() ? "帐  户: " : "帐  户 [" + account + "]: ";
    TerminalPrompt::Answer name = prompt_.Ask(question, /*echo=*/true);
    if (name.outcome == TerminalPrompt::Outcome::kNoTerminal) {
      // HeadlessClient::Launch reads this flag afterwards to end with kExitNoTerminal instead of
      // kExitRefused.
      terminal_missing_ = true;
      PrintLine(kMessageLabel, kNoTerminal);
      return LoginAnswer{LoginAnswer::Kind::kCancelled, std::nullopt};
    }
    if (name.outcome != TerminalPrompt::Outcome::kAnswered) return LoginAnswer{};
    // An empty reply takes the account shown in brackets. With no stored account the name stays
    // empty and goes to CheckLogin as it is.
    if (name.text.empty()) name.text = account;

    const TerminalPrompt::Answer password = prompt_.Ask("密  码: ", /*echo=*/false);
    if (password.outcome != TerminalPrompt::Outcome::kAnswered) return LoginAnswer{};

    LoginCheck check = CheckLogin(name.text, password.text);
    if (check.accepted)
      return LoginAnswer{LoginAnswer::Kind::kConfirmed, std::move(check.accepted)};
    PrintLine(kMessageLabel, check.message);
    // Said on the terminal only when standard output is elsewhere; otherwise the user would see
    // the message twice.
    if (!output_is_terminal) prompt_.Say(check.message);
  }
}

}  // namespace halyard
