#include "control/notices/notice_schedule.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "control/notices/account_end.h"
#include "support/temp_folder.h"

namespace halyard {
namespace {

using namespace std::chrono_literals;
using Clock = NoticeSchedule::Clock;

const Clock::time_point kStart = Clock::from_time_t(1'800'000'000);

// The schedule's notices over [from, to] on a tick of `step`, each with the moment it came.
struct Seen {
  std::chrono::seconds at;  // after kStart
  std::string body;
};
std::vector<Seen> Tick(NoticeSchedule& schedule, std::chrono::seconds from, std::chrono::seconds to,
                       std::chrono::seconds step = 30s) {
  std::vector<Seen> seen;
  for (std::chrono::seconds t = from; t <= to; t += step) {
    for (const DesktopNotice& notice : schedule.Due(kStart + t)) seen.push_back({t, notice.body});
  }
  return seen;
}

std::vector<std::chrono::seconds> Moments(const std::vector<Seen>& seen) {
  std::vector<std::chrono::seconds> moments;
  for (const Seen& one : seen) moments.push_back(one.at);
  return moments;
}

TEST(AccountEndTest, ReadsTheDateFormsItKnowsAndNoOther) {
  using std::chrono::year_month_day;
  const year_month_day day{std::chrono::year(2027), std::chrono::month(3), std::chrono::day(9)};
  for (const char* text : {"2027-03-09", "2027/3/9", "2027.03.09", "20270309", " 2027-3-09 "}) {
    EXPECT_EQ(ParseExpiryDate(text), day) << text;
  }
  for (const char* text : {"", "unlimited", "2027-02-30", "09-03-2027", "2027-03", "2027-03/09",
                           "2027030", "2027-13-01", "永久"}) {
    EXPECT_EQ(ParseExpiryDate(text), std::nullopt) << text;
  }
  // A text the client cannot read as a date: no end, no line, never a notice.
  const AccountEnd unknown = AccountEndOf(2, 0, "永久", kStart);
  EXPECT_EQ(unknown.kind, AccountEnd::Kind::kUnknown);
  EXPECT_EQ(unknown.Line(kStart), "");
  NoticeSchedule schedule("");
  schedule.AccountKnown("alice", unknown);
  EXPECT_TRUE(Tick(schedule, 0s, 400 * 24h).empty());
}

TEST(AccountEndTest, LinesShowTimeLeftOrTheDate) {
  const AccountEnd timed = AccountEndOf(0, 2 * 86400 + 3 * 3600 + 5 * 60 + 59, "", kStart);
  EXPECT_EQ(timed.Line(kStart), "剩余时间：2天03小时05分");
  EXPECT_EQ(timed.Line(kStart + 2h + 3min), "剩余时间：2天01小时02分");
  EXPECT_EQ(timed.Line(kStart + 48h), "剩余时间：3小时05分");
  EXPECT_EQ(timed.Line(kStart + 56h), "剩余时间：0分");  // past the end: never negative
  EXPECT_EQ(AccountEndOf(4, 0, "2027-3-9", kStart).Line(kStart), "到期日期：2027-03-09");
}

// A timed account with 4 days left: the three notices each come once, at the tick that
// reaches its threshold, and a restart (a new schedule on the same halyard.ini) with the
// same end shows none of them again.
TEST(NoticeScheduleTest, EachEndNoticeComesOnceAtItsTimeAndNotAgainAfterARestart) {
  test::TempFolder folder;
  const std::string ini = folder.File("halyard.ini");
  const AccountEnd end = AccountEndOf(0, 96 * 3600, "", kStart);
  {
    NoticeSchedule schedule(ini);
    schedule.AccountKnown("alice", end);
    const std::vector<Seen> seen = Tick(schedule, 0s, 95h);
    EXPECT_EQ(Moments(seen), (std::vector<std::chrono::seconds>{24h, 72h, 95h}));
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].body, "帐户 alice 剩余时间 3天00小时00分。");
    EXPECT_EQ(seen[2].body, "帐户 alice 剩余时间 1小时00分。");
  }
  NoticeSchedule restarted(ini);
  restarted.AccountKnown("alice", end);
  EXPECT_TRUE(Tick(restarted, 95h, 96h).empty());
  // The record is per account: another account on the same file is told.
  restarted.AccountKnown("bob", end);
  EXPECT_EQ(Tick(restarted, 95h, 95h).size(), 1u);
}

// A login that finds the end already close tells only the tightest threshold reached, and a
// new expiry date (the account renewed) is told again.
TEST(NoticeScheduleTest, ANewExpiryDateNotifiesAgain) {
  test::TempFolder folder;
  const std::string ini = folder.File("halyard.ini");
  const AccountEnd first = AccountEndOf(2, 0, "2027-01-10", kStart);
  const Clock::time_point near = first.at - 20h;
  NoticeSchedule schedule(ini);
  schedule.AccountKnown("carol", first);
  std::vector<DesktopNotice> due = schedule.Due(near);
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0].title, "帐户即将到期");
  EXPECT_EQ(due[0].body, "帐户 carol 将于 2027-01-10 到期，剩余 20小时00分。");
  EXPECT_TRUE(schedule.Due(near + 1min).empty());

  NoticeSchedule renewed(ini);
  renewed.AccountKnown("carol", AccountEndOf(2, 0, "2027-01-11", kStart));
  EXPECT_EQ(renewed.Due(near + 24h).size(), 1u);
  NoticeSchedule again(ini);  // and that one, in turn, is kept
  again.AccountKnown("carol", AccountEndOf(2, 0, "2027-01-11", kStart));
  EXPECT_TRUE(again.Due(near + 24h).empty());
}

// Time that grows past a threshold (a topped-up account, a daily allowance on a new day) is
// told again when it runs low; a daily allowance is told only of its last hour.
TEST(NoticeScheduleTest, TimeThatGrowsBackIsToldAgain) {
  NoticeSchedule schedule("");
  schedule.AccountKnown("dan", AccountEndOf(5, 2 * 3600, "", kStart));
  EXPECT_EQ(Moments(Tick(schedule, 0s, 2h)), (std::vector<std::chrono::seconds>{1h}));
  schedule.AccountKnown("dan", AccountEndOf(5, 8 * 3600, "", kStart + 24h));
  EXPECT_EQ(Moments(Tick(schedule, 24h, 32h)), (std::vector<std::chrono::seconds>{31h}));
}

TEST(NoticeScheduleTest, OutageIsToldAfterAMinuteAndItsEndOnlyThen) {
  NoticeSchedule schedule("");
  // Won back within the minute: nothing at all.
  schedule.OutageBegan(kStart);
  EXPECT_TRUE(Tick(schedule, 0s, 50s, 10s).empty());
  schedule.OutageEnded(kStart + 55s);
  EXPECT_TRUE(Tick(schedule, 55s, 5min, 10s).empty());

  schedule.OutageBegan(kStart + 10min);
  const std::vector<Seen> lost = Tick(schedule, 10min, 15min, 10s);
  ASSERT_EQ(Moments(lost), (std::vector<std::chrono::seconds>{11min}));
  EXPECT_EQ(lost[0].body, "与服务器的连接已中断超过1分钟，正在自动重新连接。");
  schedule.OutageEnded(kStart + 13min + 5s);
  const std::vector<DesktopNotice> back = schedule.Due(kStart + 13min + 5s);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0], (DesktopNotice{"连接已恢复", "已重新连接，中断 3分05秒。"}));

  // A reconnection the user stopped, and notices turned off, tell nothing.
  schedule.OutageBegan(kStart + 20min);
  schedule.OutageCancelled();
  EXPECT_TRUE(Tick(schedule, 20min, 25min, 10s).empty());
  schedule.SetEnabled(false);
  schedule.OutageBegan(kStart + 30min);
  schedule.AccountKnown("erin", AccountEndOf(0, 1800, "", kStart + 30min));
  EXPECT_TRUE(Tick(schedule, 30min, 40min, 10s).empty());
}

}  // namespace
}  // namespace halyard
