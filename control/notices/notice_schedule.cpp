#include "control/notices/notice_schedule.h"

#include <cstdio>

#include "control/state/outage.h"
#include "settings/halyard_ini.h"

namespace halyard {

namespace {

using std::chrono::hours;

// The thresholds of time left, loosest first; bit i of Account::shown is kThresholds[i].
struct Threshold {
  hours left;
  const char* name;  // as halyard.ini records it
};
constexpr Threshold kThresholds[] = {{hours(72), "3d"}, {hours(24), "1d"}, {hours(1), "1h"}};
constexpr std::size_t kLastHour = 2;

// How long a session stays lost before the desktop is told.
constexpr std::chrono::minutes kOutageNoticeDelay(1);

constexpr char kShownKeyPrefix[] = "notices_shown_";
constexpr char kEndTitle[] = "帐户即将到期";
constexpr char kLostTitle[] = "连接中断";
constexpr char kLostBody[] = "与服务器的连接已中断超过1分钟，正在自动重新连接。";
constexpr char kBackTitle[] = "连接已恢复";

// Account names are the user's text: the key carries them in hex, so that no character of
// theirs can break the file's `key=value` lines.
std::string ShownKey(const std::string& account) {
  std::string key = kShownKeyPrefix;
  char digits[3];
  for (const unsigned char byte : account) {
    std::snprintf(digits, sizeof(digits), "%02x", byte);
    key += digits;
  }
  return key;
}

std::string EndKey(const AccountEnd& end) {
  switch (end.kind) {
    case AccountEnd::Kind::kTimeLeft:
      return "time";
    case AccountEnd::Kind::kDailyLeft:
      return "daily";
    case AccountEnd::Kind::kDate:
      return end.date;
    case AccountEnd::Kind::kUnknown:
      break;
  }
  return {};
}

bool Applies(AccountEnd::Kind kind, std::size_t threshold) {
  return kind != AccountEnd::Kind::kDailyLeft || threshold == kLastHour;
}

std::string EndBody(const std::string& account, const AccountEnd& end, std::chrono::seconds left) {
  const std::string time_left = TimeLeftText(left);
  switch (end.kind) {
    case AccountEnd::Kind::kDate:
      return "帐户 " + account + " 将于 " + end.date + " 到期，剩余 " + time_left + "。";
    case AccountEnd::Kind::kDailyLeft:
      return "帐户 " + account + " 今日剩余时间 " + time_left + "。";
    default:
      return "帐户 " + account + " 剩余时间 " + time_left + "。";
  }
}

}  // namespace

void NoticeSchedule::AccountKnown(const std::string& account, const AccountEnd& end) {
  account_ = Account{account, end, EndKey(end), 0};
  LoadShown(*account_);
}

void NoticeSchedule::LoadShown(Account& account) const {
  if (ini_path_.empty()) return;
  const std::optional<std::string> value = ReadHalyardIniValue(ini_path_, ShownKey(account.name));
  if (!value) return;
  // "<end> <threshold>,<threshold>": what was shown counts only for the same end.
  const std::size_t space = value->find(' ');
  if (value->substr(0, space) != account.end_key || space == std::string::npos) return;
  const std::string names = "," + value->substr(space + 1) + ",";
  for (std::size_t i = 0; i < std::size(kThresholds); ++i) {
    if (names.find("," + std::string(kThresholds[i].name) + ",") != std::string::npos) {
      account.shown |= 1u << i;
    }
  }
}

void NoticeSchedule::SaveShown(const Account& account) const {
  if (ini_path_.empty()) return;
  std::string names;
  for (std::size_t i = 0; i < std::size(kThresholds); ++i) {
    if ((account.shown & (1u << i)) == 0) continue;
    if (!names.empty()) names += ',';
    names += kThresholds[i].name;
  }
  // A record that cannot be written only means the notice may come again after a restart.
  static_cast<void>(
      WriteHalyardIniValue(ini_path_, ShownKey(account.name), account.end_key + " " + names));
}

std::optional<DesktopNotice> NoticeSchedule::EndNotice(Clock::time_point now) {
  if (!account_ || account_->end.kind == AccountEnd::Kind::kUnknown) return std::nullopt;
  Account& account = *account_;
  const auto left = std::chrono::duration_cast<std::chrono::seconds>(account.end.at - now);
  if (left.count() <= 0) return std::nullopt;  // over: the service says so at the next login
  const unsigned before = account.shown;
  // Time that grew past a threshold (a timed account topped up, a new day's allowance) makes
  // it due again.
  for (std::size_t i = 0; i < std::size(kThresholds); ++i) {
    if (left > kThresholds[i].left) account.shown &= ~(1u << i);
  }
  // The tightest threshold reached: one notice, which covers the looser ones as well.
  std::optional<std::size_t> reached;
  for (std::size_t i = 0; i < std::size(kThresholds); ++i) {
    if (left <= kThresholds[i].left && Applies(account.end.kind, i)) reached = i;
  }
  std::optional<DesktopNotice> notice;
  if (reached && (account.shown & (1u << *reached)) == 0) {
    for (std::size_t i = 0; i <= *reached; ++i) account.shown |= 1u << i;
    notice = DesktopNotice{kEndTitle, EndBody(account.name, account.end, left)};
  }
  if (account.shown != before) SaveShown(account);
  return notice;
}

void NoticeSchedule::OutageBegan(Clock::time_point now) {
  outage_began_ = now;
  outage_told_ = false;
}

void NoticeSchedule::OutageEnded(Clock::time_point now) {
  if (outage_began_ && outage_told_ && enabled_) {
    const auto length = std::chrono::duration_cast<std::chrono::seconds>(now - *outage_began_);
    pending_.push_back(
        DesktopNotice{kBackTitle, "已重新连接，中断 " + OutageLength(length) + "。"});
  }
  OutageCancelled();
}

void NoticeSchedule::OutageCancelled() {
  outage_began_.reset();
  outage_told_ = false;
}

std::vector<DesktopNotice> NoticeSchedule::Due(Clock::time_point now) {
  std::vector<DesktopNotice> due = std::move(pending_);
  pending_.clear();
  if (!enabled_) return {};
  if (outage_began_ && !outage_told_ && now - *outage_began_ >= kOutageNoticeDelay) {
    outage_told_ = true;
    due.push_back(DesktopNotice{kLostTitle, kLostBody});
  }
  if (std::optional<DesktopNotice> notice = EndNotice(now)) due.push_back(std::move(*notice));
  return due;
}

}  // namespace halyard
