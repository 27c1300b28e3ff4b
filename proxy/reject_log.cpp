/*
 * Rations the log lines for refusals with a token bucket shared by all callers of one RejectLog.
 * Tokens and the count of left-out lines change under the mutex; the text is built and posted
 * after the lock is released.
 */
#include "proxy/reject_log.h"

#include <algorithm>
#include <string>
#include <utility>

#include "proxy/run_log.h"

namespace halyard {

bool RejectLog::Write(EventTarget* owner, std::string_view protocol, std::string_view host,
                      std::uint16_t port, const route::Verdict& verdict, Clock::time_point now) {
  std::uint64_t left_out = 0;
  {
    std::lock_guard lock(mutex_);
    if (started_) {
      const double refill =
          std::chrono::duration<double>(now - last_) / std::chrono::duration<double>(kInterval);
      // One token comes back per kInterval: 3 tokens and 2.5 s since the last call make 5.5,
      // capped at kBurst. A `now` before last_ adds nothing.
      tokens_ = std::min<double>(kBurst, tokens_ + std::max(0.0, refill));
    }
    started_ = true;
    last_ = now;
    if (tokens_ < 1) {
      ++left_out_;
      return false;
    }
    tokens_ -= 1;
    left_out = std::exchange(left_out_, 0);
  }
  std::string line = "规则拒绝" + std::string(protocol) + "连接: " + std::string(host) + ":" +
                     std::to_string(port) + " (" + verdict.rule;
  if (!verdict.file.empty()) line += ", " + verdict.file + ":" + std::to_string(verdict.line);
  line += ")";
  if (left_out > 0) line += ", 此前另有" + std::to_string(left_out) + "条未记";
  PostLogLine(owner, std::move(line));
  return true;
}

RejectLog& GlobalRejectLog() {
  static RejectLog log;
  return log;
}

}  // namespace halyard
