#pragma once

#include <sys/uio.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <span>

#include "tunnel/stream_io.h"

namespace halyard {

// One side of a relay as the packet reader and writer see it. A send never blocks beyond
// the relay's send wait: it sends what the connection takes at once and, while it takes no
// more, waits for writability before the next send. Every send is preceded by a test of the
// stop flag.
class RelayStream final : public StreamIo {
 public:
  RelayStream(int fd, std::chrono::milliseconds send_wait, const std::atomic<bool>& stop)
      : fd_(fd), send_wait_(send_wait), stop_(stop) {}

  int WaitReadable(std::chrono::milliseconds timeout) override;
  int WaitWritable(std::chrono::milliseconds timeout) override;
  long Receive(void* data, std::size_t length) override;
  // `length`, or a result <= 0: the failed send's, or -1 with stalled() when the wait ran out
  // or the stop flag was set.
  long Send(const void* data, std::size_t length) override;
  bool SendWaitsForRoom() const override { return true; }
  bool stalled() const { return stalled_; }

  // Sends the pieces one after another as one stream, as Send does; several pieces go out in
  // one system call. The pieces are advanced past what was sent.
  long SendPieces(std::span<iovec> pieces);

 private:
  int fd_;
  std::chrono::milliseconds send_wait_;
  const std::atomic<bool>& stop_;
  bool stalled_ = false;
};

struct Readiness {
  bool first = false;
  bool second = false;
};

// Waits until `first` or `second` is readable (data, a closed connection or an error), at
// most `timeout`; false when the time ran out or the wait failed.
bool WaitEitherReadable(int first, int second, std::chrono::milliseconds timeout, Readiness& ready);

}  // namespace halyard
