#pragma once

#include <string>
#include <vector>

#include "cli/terminal_prompt.h"
#include "control/state/service_view.h"

namespace halyard {

// Service control's front end without a window: each status text, message, run-log line,
// notice and account text becomes a line on standard output; the login prompt asks on the
// terminal. The start and stop buttons, the tray icon and the connection page have nothing to
// show here.
class ConsoleView final : public ServiceView {
 public:
  void SetStatusText(const std::string& text) override;
  void SetStartStopEnabled(bool, bool) override {}
  void SetTrayState(TrayImage, const std::string&) override {}
  void ShowMessage(const std::string& text) override;
  // On standard error as well: the output may go to a log nobody reads.
  void ShowFileWarning(const std::string& text) override;
  void ShowNotice(const std::string& title, const std::string& body) override;
  void AppendRunLog(const std::string& line) override;
  void ShowAccountInfo(const std::vector<std::string>& lines) override;
  LoginAnswer PromptLogin(const std::string& account) override;
  void ResetConnectionPage() override {}

  // Ends a login prompt in progress; for another thread.
  void CancelPrompt() { prompt_.Cancel(); }
  // True once a login prompt found no terminal to ask on.
  bool terminal_missing() const { return terminal_missing_; }

 private:
  TerminalPrompt prompt_;
  bool terminal_missing_ = false;
};

}  // namespace halyard
