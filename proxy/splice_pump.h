#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>

#include "platform/socket.h"

namespace halyard {

// What one move of a SplicePump did.
struct Spliced {
  enum class Read {
    kMoved,    // `moved` bytes came (they were passed on, or the delivery says why not)
    kNothing,  // nothing was there after all: wait again
    kEnded,    // the source ended its sending
    kFailed,   // the source failed
  };
  enum class Delivery {
    kDelivered,
    kStalled,  // the send wait ran out or the stop flag was set
    kFailed,   // `send_result` is the failed move's
  };
  Read read = Read::kNothing;
  Delivery delivery = Delivery::kDelivered;
  std::size_t moved = 0;      // bytes taken from the source
  std::size_t delivered = 0;  // of them, bytes the destination took
  long send_result = 0;
};

// Moves a stream's bytes from one socket to another with splice(2) through a pipe of its own,
// never into user memory: for a relay whose bytes pass as they are. Both sockets must be
// non-blocking (`NonBlockingWhile`): a send that the destination does not take waits for room
// up to the send wait, as the relay's other sends do.
class SplicePump {
 public:
  // Nothing when the pipe cannot be made (the relay copies instead).
  static std::optional<SplicePump> Make();

  // Moves what `from` has at hand, up to one chunk, on to `to`. The relay ends after a
  // delivery that was not kDelivered: the pipe may still hold bytes then.
  Spliced Move(int from, int to, std::chrono::milliseconds send_wait,
               const std::atomic<bool>& stop);

 private:
  SplicePump(Socket out, Socket in) : out_(std::move(out)), in_(std::move(in)) {}
  Socket out_;  // the pipe's read end
  Socket in_;   // the pipe's write end
};

// Sets O_NONBLOCK on `fd` and takes it off again when it goes, if it was not set before.
class NonBlockingWhile {
 public:
  explicit NonBlockingWhile(int fd);
  ~NonBlockingWhile();
  NonBlockingWhile(const NonBlockingWhile&) = delete;
  NonBlockingWhile& operator=(const NonBlockingWhile&) = delete;

 private:
  int fd_;
  int restore_ = -1;  // the flags to put back; -1: nothing to put back
};

}  // namespace halyard
