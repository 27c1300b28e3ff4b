#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace halyard {

// The other side of a relay from the local application: the proxy server, which wraps every
// payload in a tunnel packet, or the destination itself, reached directly.
class FarEnd {
 public:
  struct Sent {
    enum class Status {
      kSent,
      kStalled,  // the send wait ran out, or the stop flag was set
      kFailed,   // `result` is the failed send's
      kFailedQuietly,
    };
    Status status = Status::kSent;
    long result = 0;
    // The bytes went another way than the relay's own and were counted there.
    bool counted = false;
  };

  enum class ReadEnd {
    kGoOn,    // more may come
    kEnded,   // the far side ended its sending cleanly
    kBroken,  // cut off: the local connection is reset
  };

  virtual ~FarEnd() = default;
  virtual int fd() const = 0;
  // Sends what the local side sent; `whole_datagram` when the bytes are one datagram.
  virtual Sent Send(std::span<const std::uint8_t> bytes, bool whole_datagram) = 0;
  // True when something can be read without waiting.
  virtual bool HasBuffered() const = 0;
  // Reads what the far side sent and appends it to `pieces` (valid until the next call): for a
  // stream (`gather`) as much as is at hand, else one datagram's payload. The pieces already
  // appended are delivered before the end is acted on.
  virtual ReadEnd Read(std::vector<iovec>& pieces, bool gather) = 0;
  // Whether the last Read's pieces came another way than the relay's own and were counted there.
  virtual bool LastReadCounted() const { return false; }
  // Whether bytes pass to and from this far end as they are, so that a stream relay may move
  // them from socket to socket without reading them (Send and Read are then not used).
  virtual bool PassesBytesAsTheyAre() const { return false; }
};

}  // namespace halyard
