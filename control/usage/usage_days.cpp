/*
 * Reads today's date from the local clock, steps back over calendar days and writes dates as text.
 */
#include "control/usage/usage_days.h"

#include <cstdio>
#include <ctime>

namespace halyard {

UsageDay LocalToday() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  // tm_year counts from 1900 and tm_mon from 0: 124 and 2 give March 2024.
  return UsageDay{std::chrono::year{local.tm_year + 1900},
                  std::chrono::month{static_cast<unsigned>(local.tm_mon + 1)},
                  std::chrono::day{static_cast<unsigned>(local.tm_mday)}};
}

UsageDay DaysBefore(UsageDay day, int count) {
  // Going through sys_days carries over month ends: 2024-03-01 less 1 is 2024-02-29.
  return UsageDay{std::chrono::sys_days{day} - std::chrono::days{count}};
}

std::string DayText(UsageDay day) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(day.year()),
                static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
  return text;
}

std::string MonthText(UsageDay day) { return DayText(day).substr(0, 7); }

}  // namespace halyard
