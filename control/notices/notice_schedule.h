#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "control/notices/account_end.h"

namespace halyard {

// A desktop notification: its summary and its text.
struct DesktopNotice {
  std::string title;
  std::string body;
  bool operator==(const DesktopNotice&) const = default;
};

// Decides when the desktop is told about the account's end and about an outage; the front end
// shows what Due returns. The end notices come 3 days and 1 day before the end and when less
// than an hour is left (a daily allowance has only the last), each once per account and end:
// what was shown is kept in halyard.ini, so a restart does not show it again and a new end (a
// new expiry date, a timed account topped up) shows it anew. An outage is told when the
// session stays lost for a minute, and then its end. The clock is the caller's, so that the
// tests can move it.
class NoticeSchedule {
 public:
  using Clock = std::chrono::system_clock;

  // `ini_path`: the path of the client's halyard.ini; empty keeps what was shown in memory only.
  explicit NoticeSchedule(std::string ini_path) : ini_path_(std::move(ini_path)) {}

  // Off: nothing is due, and nothing is recorded as shown.
  void SetEnabled(bool on) { enabled_ = on; }

  // A login answer told `account`'s end.
  void AccountKnown(const std::string& account, const AccountEnd& end);
  // The session ended: a count-down of time left stops with it.
  void AccountGone() { account_.reset(); }
  // The end of the account logged in, nothing while none is.
  const AccountEnd* end() const { return account_ ? &account_->end : nullptr; }

  void OutageBegan(Clock::time_point now);
  void OutageEnded(Clock::time_point now);  // the session is back
  void OutageCancelled();                   // the user stopped the reconnection

  // The notices due at `now`, each given once; called on a steady tick and after each change.
  std::vector<DesktopNotice> Due(Clock::time_point now);

 private:
  struct Account {
    std::string name;
    AccountEnd end;
    std::string end_key;  // the end as halyard.ini records it
    unsigned shown = 0;   // bits of the thresholds shown for that end
  };

  void LoadShown(Account& account) const;
  void SaveShown(const Account& account) const;
  std::optional<DesktopNotice> EndNotice(Clock::time_point now);

  std::string ini_path_;
  bool enabled_ = true;
  std::optional<Account> account_;
  std::optional<Clock::time_point> outage_began_;
  bool outage_told_ = false;
  std::vector<DesktopNotice> pending_;  // told by an input, given by the next Due
};

}  // namespace halyard
