#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/socket.h"
#include "server/relays/relay_byte_queue.h"

namespace halyard {

// A relay's connection to its destination (a non-blocking TCP socket). Writes never block:
// what the connection does not take yet stays queued until Flush().
class DestinationStream {
 public:
  static constexpr long kNothingYet = -2;  // Read: no data is there yet

  explicit DestinationStream(Socket socket) : socket_(std::move(socket)) {}

  int fd() const { return socket_.fd(); }
  bool valid() const { return socket_.valid(); }

  // Sends `data` (after whatever is queued) as far as the connection takes it now and queues
  // the rest; false when the connection failed.
  bool Write(const std::uint8_t* data, std::size_t size);
  bool Write(std::string_view text) {
    return Write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  }
  bool Flush();
  std::size_t pending() const { return pending_.size(); }

  // One receive without waiting: the byte count, 0 when the destination closed, -1 when the
  // receive failed, kNothingYet.
  long Read(std::uint8_t* buffer, std::size_t size);

 private:
  Socket socket_;
  ByteQueue pending_;
};

}  // namespace halyard
