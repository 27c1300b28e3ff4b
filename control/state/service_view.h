#pragma once

#include <optional>
#include <string>
#include <vector>

#include "control/forms/login_checks.h"

namespace halyard {

// What the tray icon shows of the service; each front end has its picture for it.
enum class TrayImage { kStopped, kRunning, kReconnecting };

// The answer of the login prompt.
struct LoginAnswer {
  enum class Kind {
    kConfirmed,  // `login` holds what the user typed, accepted by CheckLogin
    kClosed,     // closed without confirming: the start goes on with the stored account
    kCancelled,  // the start is abandoned
  };
  Kind kind = Kind::kCancelled;
  std::optional<AcceptedLogin> login;
};

// Everything service control shows to the user, implemented by each front end. All calls come
// on the front end's own thread.
class ServiceView {
 public:
  virtual ~ServiceView() = default;
  virtual void SetStatusText(const std::string& text) = 0;
  virtual void SetStartStopEnabled(bool start_enabled, bool stop_enabled) = 0;
  // `tip`: its lines joined with "\n".
  virtual void SetTrayState(TrayImage image, const std::string& tip) = 0;
  // A message box with an OK button; returns when the user has closed it.
  virtual void ShowMessage(const std::string& text) = 0;
  // A message about the user's own files that must reach the user even when no one watches
  // the run log: a message box, or what the front end has in its place.
  virtual void ShowFileWarning(const std::string& text) { ShowMessage(text); }
  virtual void ShowNotice(const std::string& title, const std::string& body) = 0;
  // One run-log line, without a line end: the front end ends it as its page or stream needs.
  virtual void AppendRunLog(const std::string& line) = 0;
  // Replaces the account information shown before; the lines carry no line ends.
  virtual void ShowAccountInfo(const std::vector<std::string>& lines) = 0;
  // The account's end as one line ("剩余时间：…" or "到期日期：…"), kept up to date while logged
  // in; empty when none is known. A front end shows it beside the account information.
  virtual void ShowAccountEnd(const std::string& /*line*/) {}
  // A desktop notification (the account's end drawing near, an outage), for a front end on a
  // desktop: only then are notices scheduled (and kept as shown). The headless client has none.
  virtual bool ShowsDesktopNotices() const { return false; }
  virtual void ShowDesktopNotice(const std::string& /*title*/, const std::string& /*body*/) {}
  // Asks for the account and password, the account pre-filled with `account`. The prompt
  // runs CheckLogin on each confirm and stays open, showing its message, until it passes.
  virtual LoginAnswer PromptLogin(const std::string& account) = 0;
  // The connection page rebuilds its rows from the running record's ports.
  virtual void ResetConnectionPage() = 0;
  // A start found no server to log in to: a front end with settings opens them where the
  // server list is fetched.
  virtual void ShowServerSettings() {}
};

}  // namespace halyard
