#include "server/limit_log.h"

#include <cstdio>
#include <string>

#include "platform/net.h"

namespace halyard {

std::string_view LimitHitName(LimitHit hit) {
  switch (hit) {
    case LimitHit::kPendingPerSource:
      return "connections not yet logged in from one address";
    case LimitHit::kPendingInAll:
      return "connections not yet logged in";
    case LimitHit::kConnections:
      return "connections in all";
    case LimitHit::kOpenDeadline:
      return "no login or relay opening in time";
    case LimitHit::kHttpHeadDeadline:
      return "HTTP request head not complete in time";
  }
  return "limit";
}

void LimitLog::Report(LimitHit hit, std::uint32_t source) {
  unsigned long left_out = 0;
  {
    std::lock_guard lock(mutex_);
    const Clock::time_point now = Clock::now();
    if (now - window_start_ >= std::chrono::seconds(1)) {
      window_start_ = now;
      written_in_window_ = 0;
    }
    if (written_in_window_ >= per_second_) {
      ++left_out_;
      return;
    }
    ++written_in_window_;
    left_out = left_out_;
    left_out_ = 0;
  }
  std::string line = "halyard-server: limit hit: " + std::string(LimitHitName(hit)) + ", source " +
                     Ipv4ToText(source);
  if (left_out > 0) line += " (" + std::to_string(left_out) + " more hits not shown)";
  line += '\n';
  std::fputs(line.c_str(), stderr);
}

}  // namespace halyard
