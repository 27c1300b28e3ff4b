#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halyard {

// When an account runs out, as its login answer tells: a timed account by the time it has left
// after this login, a daily-limited one by what is left of today's time, any other by the
// expiry date in the answer's text.
struct AccountEnd {
  using Clock = std::chrono::system_clock;
  enum class Kind {
    kUnknown,    // an expiry text in no date form the client knows: no count-down, no notice
    kTimeLeft,   // 计时用户
    kDailyLeft,  // 每日限时使用用户
    kDate,       // the paid periods
  };
  Kind kind = Kind::kUnknown;
  Clock::time_point at;  // the moment it ends: for a date, the end of that day (local time)
  std::string date;      // kDate: the date as YYYY-MM-DD

  // The account page's and the tray tip's line: "剩余时间：…" or "到期日期：…"; empty for
  // kUnknown.
  std::string Line(Clock::time_point now) const;
};

// From the login answer received at `now`.
AccountEnd AccountEndOf(std::uint8_t account_type, std::uint32_t remaining_seconds,
                        std::string_view expiry_text, AccountEnd::Clock::time_point now);

// The day of an expiry text: YYYY-MM-DD, YYYY/MM/DD or YYYY.MM.DD (month and day of one or two
// digits) or YYYYMMDD, around blanks; nothing for any other text or a day that does not exist.
std::optional<std::chrono::year_month_day> ParseExpiryDate(std::string_view text);

// "2天03小时05分", "3小时05分", "12分": a time left, to the minute (rounded down), never negative.
std::string TimeLeftText(std::chrono::seconds left);

}  // namespace halyard
