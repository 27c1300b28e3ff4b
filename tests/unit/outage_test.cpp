/*
 * Checks the texts built for a lost connection: the length of an outage, and the attempt numbers
 * an Outage gives as attempts are counted after Begin.
 */
#include "control/state/outage.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace halyard {
namespace {

using namespace std::chrono_literals;

TEST(Outage, LengthReadsInHoursMinutesAndSeconds) {
  struct Case {
    std::chrono::seconds length;
    std::string text;
  };
  // Units after the leading one take two digits, and a negative length reads as zero.
  for (const Case& c : {Case{0s, "0秒"}, Case{59s, "59秒"}, Case{60s, "1分00秒"},
                        Case{3599s, "59分59秒"}, Case{3609s, "1小时00分09秒"}, Case{-5s, "0秒"}}) {
    EXPECT_EQ(OutageLength(c.length), c.text) << c.length.count();
  }
}

TEST(Outage, AttemptNumbersFollowTheCount) {
  Outage outage;
  const auto began = Outage::Clock::now();
  outage.Begin(began);
  EXPECT_EQ(outage.Tip(), "青岚代理软件(Halyard)\n正在重新连接(第1次)...");
  outage.CountAttempt();
  EXPECT_EQ(outage.AttemptStatus(), "  正在重新连接(第1次)...");
  outage.CountAttempt();
  // rfind from position 0 tests only the start of the text; two attempts are counted by now, so
  // the coming one is the third.
  EXPECT_EQ(outage.WaitStatus().rfind("  正在重新连接(第3次)... 下次尝试 ", 0), 0u);
  const std::string back = outage.ReturnLine(began + 75s);
  EXPECT_NE(back.find("服务已恢复,中断 1分15秒,重新连接2次"), std::string::npos) << back;
  outage.Begin(began + 100s);  // a new outage counts from the start
  EXPECT_EQ(outage.Tip(), "青岚代理软件(Halyard)\n正在重新连接(第1次)...");
}

}  // namespace
}  // namespace halyard
