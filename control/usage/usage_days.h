#pragma once

#include <chrono>
#include <string>

namespace halyard {

// The usage history's days are local dates, written "YYYY-MM-DD" (so that they sort as text).
using UsageDay = std::chrono::year_month_day;

UsageDay LocalToday();
UsageDay DaysBefore(UsageDay day, int count);
std::string DayText(UsageDay day);
// "YYYY-MM" of the day.
std::string MonthText(UsageDay day);

}  // namespace halyard
