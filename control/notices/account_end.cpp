/*
 * Works out the moment an account runs out and words it for display. AccountEndOf picks the route
 * by account type: two types count their remaining seconds from `now`, the others go through
 * ParseExpiryDate, whose day EndOfDay turns into a local midnight and DateText into fixed-form
 * text. Line reads only the finished AccountEnd, so a text that did not parse ends as kUnknown and
 * an empty line.
 */
#include "control/notices/account_end.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <ctime>

namespace halyard {

namespace {

constexpr std::uint8_t kTimedAccount = 0;
constexpr std::uint8_t kDailyAccount = 5;

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
    text.remove_suffix(1);
  }
  return text;
}

// A number of `min`..`max` digits, all of `text`.
std::optional<int> Number(std::string_view text, std::size_t min, std::size_t max) {
  if (text.size() < min || text.size() > max) return std::nullopt;
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that is no digit, so the comparison with the end is
  // what refuses "12a".
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The start of the day after `day`, local time: the moment an account that expires on `day`
// ends.
AccountEnd::Clock::time_point EndOfDay(std::chrono::year_month_day day) {
  // Adding the day through sys_days carries over month and year ends: 2024-12-31 gives 2025-01-01.
  const std::chrono::year_month_day next{std::chrono::sys_days(day) + std::chrono::days(1)};
  std::tm local{};
  local.tm_year = static_cast<int>(next.year()) - 1900;
  local.tm_mon = static_cast<int>(static_cast<unsigned>(next.month())) - 1;
  local.tm_mday = static_cast<int>(static_cast<unsigned>(next.day()));
  // -1 lets mktime decide whether daylight saving time holds on that day; a fixed 0 could put the
  // end an hour off.
  local.tm_isdst = -1;
  return AccountEnd::Clock::from_time_t(std::mktime(&local));
}

// The zero padding gives every accepted spelling of a day one text: 2025/3/7 and 20250307 both
// become 2025-03-07. NoticeSchedule compares this text to tell whether an end is still the same
// one.
std::string DateText(std::chrono::year_month_day day) {
  char text[16];
  std::snprintf(text, sizeof(text), "%04d-%02u-%02u", static_cast<int>(day.year()),
                static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
  return text;
}

}  // namespace

std::optional<std::chrono::year_month_day> ParseExpiryDate(std::string_view text) {
  text = Trimmed(text);
  std::optional<int> year, month, day;
  const std::size_t separator = text.find_first_of("-/.");
  if (separator == std::string_view::npos) {
    if (text.size() != 8) return std::nullopt;
    year = Number(text.substr(0, 4), 4, 4);
    month = Number(text.substr(4, 2), 2, 2);
    day = Number(text.substr(6, 2), 2, 2);
  } else {
    const char mark = text[separator];
    // The second separator must repeat the first, so 2025-03/07 is refused. A time after the day
    // is refused too, as it makes the last piece too long for Number.
    const std::size_t second = text.find(mark, separator + 1);
    if (second == std::string_view::npos) return std::nullopt;
    year = Number(text.substr(0, separator), 4, 4);
    month = Number(text.substr(separator + 1, second - separator - 1), 1, 2);
    day = Number(text.substr(second + 1), 1, 2);
  }
  if (!year || !month || !day) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(*year),
                                         std::chrono::month(static_cast<unsigned>(*month)),
                                         std::chrono::day(static_cast<unsigned>(*day))};
  // Refuses days the calendar lacks, such as 2025-02-30, which EndOfDay would otherwise roll over
  // into March.
  if (!date.ok()) return std::nullopt;
  return date;
}

AccountEnd AccountEndOf(std::uint8_t account_type, std::uint32_t remaining_seconds,
                        std::string_view expiry_text, AccountEnd::Clock::time_point now) {
  AccountEnd end;
  if (account_type == kTimedAccount || account_type == kDailyAccount) {
    end.kind =
        account_type == kTimedAccount ? AccountEnd::Kind::kTimeLeft : AccountEnd::Kind::kDailyLeft;
    end.at = now + std::chrono::seconds(remaining_seconds);
    return end;
  }
  const std::optional<std::chrono::year_month_day> day = ParseExpiryDate(expiry_text);
  // `end` is still kUnknown here and its `at` is the clock's epoch, so callers must look at `kind`
  // before using `at`.
  if (!day) return end;
  end.kind = AccountEnd::Kind::kDate;
  end.at = EndOfDay(*day);
  end.date = DateText(*day);
  return end;
}

std::string TimeLeftText(std::chrono::seconds left) {
  // Whole minutes first, then split: 183900 seconds are 3065 minutes, which give 2 days, 3 hours
  // (51 % 24) and 5 minutes. A negative time counts as 0.
  const long long minutes = std::max<long long>(0, left.count()) / 60;
  const long long days = minutes / (24 * 60);
  const long long hours = minutes / 60 % 24;
  char text[64];
  if (days > 0) {
    std::snprintf(text, sizeof(text), "%lld天%02lld小时%02lld分", days, hours, minutes % 60);
  } else if (hours > 0) {
    std::snprintf(text, sizeof(text), "%lld小时%02lld分", hours, minutes % 60);
  } else {
    std::snprintf(text, sizeof(text), "%lld分", minutes % 60);
  }
  return text;
}

std::string AccountEnd::Line(Clock::time_point now) const {
  switch (kind) {
    case Kind::kTimeLeft:
    case Kind::kDailyLeft:
      return "剩余时间：" +
             TimeLeftText(std::chrono::duration_cast<std::chrono::seconds>(at - now));
    case Kind::kDate:
      return "到期日期：" + date;
    case Kind::kUnknown:
      break;
  }
  return {};
}

}  // namespace halyard
