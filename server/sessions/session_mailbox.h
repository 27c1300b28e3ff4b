#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "server/wake_signal.h"

namespace halyard {

// What an operator sends to one logged-in connection: notices and a close notice. The
// connection's own thread delivers them, so its packets never interleave; posting wakes it.
class SessionMailbox {
 public:
  static constexpr std::size_t kMaxQueuedNotices = 64;

  bool valid() const { return wake_.valid(); }
  const WakeSignal& wake() const { return wake_; }

  // False when the queue is full.
  bool PostNotice(std::string text);
  // The first close reason posted is the one sent.
  void PostClose(std::uint8_t reason);

  struct Mail {
    std::vector<std::string> notices;
    std::optional<std::uint8_t> close_reason;
  };
  Mail Take();

 private:
  WakeSignal wake_;
  std::mutex mutex_;
  Mail mail_;
};

}  // namespace halyard
