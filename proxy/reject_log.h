#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string_view>

#include "platform/event_target.h"
#include "route/verdict.h"

namespace halyard {

// The run-log lines of refused destinations: one line each, but at most kBurst lines at once
// and then one per kInterval, so that a page that retries a refused host in a loop does not
// flood the log; the lines left out are counted in the next one written. Thread-safe.
class RejectLog {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kBurst = 10;
  static constexpr std::chrono::milliseconds kInterval{1000};

  // Writes the line for `host`:`port`, refused by `verdict` on `protocol` ("HTTP", "TCP",
  // "UDP"), when the rate allows; true when written.
  bool Write(EventTarget* owner, std::string_view protocol, std::string_view host,
             std::uint16_t port, const route::Verdict& verdict,
             Clock::time_point now = Clock::now());

 private:
  std::mutex mutex_;
  double tokens_ = kBurst;
  Clock::time_point last_{};
  bool started_ = false;
  std::uint64_t left_out_ = 0;
};

RejectLog& GlobalRejectLog();

}  // namespace halyard
