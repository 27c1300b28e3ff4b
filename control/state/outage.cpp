/*
 * Builds the status, tray and run-log texts of a reconnection from an attempt count and two time
 * points. Begin resets all three, and the count rises as an attempt starts, so texts for the wait
 * name the count plus one, while texts about a started attempt name the count itself. Callers pass
 * in the current time, and the closing log lines measure from the moment Begin stored.
 */
#include "control/state/outage.h"

#include <cstdio>

#include "platform/local_time.h"

namespace halyard {

namespace {

constexpr char kReconnectingPrefix[] = "正在重新连接(第";
constexpr char kTipPrefix[] = "青岚代理软件(Halyard)\n";

std::string Stamp(Outage::Clock::time_point moment) {
  return FormatLocalTime("%Y-%m-%d %H:%M:%S", Outage::Clock::to_time_t(moment)) + " ";
}

}  // namespace

void Outage::Begin(Clock::time_point now) {
  began_ = now;
  // Until ScheduleNext is called, WaitStatus gives the start of the outage as the next attempt's
  // time.
  next_attempt_ = now;
  attempts_ = 0;
}

std::string Outage::AttemptStatus() const {
  return "  " + std::string(kReconnectingPrefix) + std::to_string(attempts_) + "次)...";
}

std::string Outage::WaitStatus() const {
  return "  " + std::string(kReconnectingPrefix) + std::to_string(attempts_ + 1) +
         "次)... 下次尝试 " + FormatLocalTime("%H:%M:%S", Clock::to_time_t(next_attempt_));
}

std::string Outage::Tip() const {
  return kTipPrefix + std::string(kReconnectingPrefix) + std::to_string(attempts_ + 1) + "次)...";
}

std::string Outage::DropLine(const std::string& reason, Clock::time_point now) {
  return Stamp(now) + "服务异常停止 " + reason;
}

// Call this before the next CountAttempt, or the line names the wrong attempt.
std::string Outage::FailedAttemptLine(const std::string& result, Clock::time_point now) const {
  return Stamp(now) + "第" + std::to_string(attempts_) + "次重新连接失败:" + result;
}

std::string Outage::CancelledLine(Clock::time_point now) const {
  return Stamp(now) + "已停止重新连接,中断 " +
         OutageLength(std::chrono::duration_cast<std::chrono::seconds>(now - began_));
}

std::string Outage::ReturnLine(Clock::time_point now) const {
  return Stamp(now) + "服务已恢复,中断 " +
         OutageLength(std::chrono::duration_cast<std::chrono::seconds>(now - began_)) +
         ",重新连接" + std::to_string(attempts_) + "次";
}

std::string OutageLength(std::chrono::seconds length) {
  // The wall clock can be set back during an outage, so a negative length counts as zero.
  const long long total = length.count() < 0 ? 0 : length.count();
  const long long hours = total / 3600;
  // 3725 seconds make 62 whole minutes, and 62 % 60 leaves 2: 1小时02分05秒.
  const long long minutes = total / 60 % 60;
  const long long seconds = total % 60;
  char text[64];
  if (hours > 0) {
    std::snprintf(text, sizeof(text), "%lld小时%02lld分%02lld秒", hours, minutes, seconds);
  } else if (minutes > 0) {
    std::snprintf(text, sizeof(text), "%lld分%02lld秒", minutes, seconds);
  } else {
    std::snprintf(text, sizeof(text), "%lld秒", seconds);
  }
  return text;
}

}  // namespace halyard
