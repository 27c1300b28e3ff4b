#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace halyard {

// Watches the bytes a browser sends on the HTTP proxy port until the head of its first
// request is complete (the empty line after the header fields: CRLF CRLF, or a bare LF LF,
// which HTTP lets a recipient take). A head that is not complete by the deadline ends the
// connection, however the bytes trickle in; after it, the bytes are not looked at again.
class RequestHeadWatch {
 public:
  using Clock = std::chrono::steady_clock;

  explicit RequestHeadWatch(Clock::time_point deadline) : deadline_(deadline) {}

  // The next bytes the browser sent.
  void Feed(const std::uint8_t* data, std::size_t size);
  bool complete() const { return complete_; }
  // Until the head is complete: the time by which it must be.
  Clock::time_point deadline() const { return deadline_; }
  bool Overdue(Clock::time_point now) const { return !complete_ && now >= deadline_; }

 private:
  Clock::time_point deadline_;
  bool complete_ = false;
  bool started_ = false;  // the request line has begun
  // The end of the bytes so far: 0 nothing useful, 1 "\r", 2 "\n" (a line ended),
  // 3 "\n\r" (a line ended, then "\r").
  int state_ = 0;
};

}  // namespace halyard
