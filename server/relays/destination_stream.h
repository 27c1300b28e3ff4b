#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <asio/ip/tcp.hpp>

#include "server/relays/relay_byte_queue.h"

namespace halyard {

// A relay's connection to its destination (a TCP socket of the event loop). Writes never block:
// what the connection does not take yet stays queued until Flush().
class DestinationStream {
 public:
  static constexpr long kNothingYet = -2;  // Read: no data is there yet

  explicit DestinationStream(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}

  int fd() { return socket_.native_handle(); }
  asio::ip::tcp::socket& socket() { return socket_; }

  // Sends `data` (after whatever is queued) as far as the connection takes it now and queues
  // the rest; false when the connection failed.
  bool Write(const std::uint8_t* data, std::size_t size);
  bool Write(std::string_view text) {
    return Write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  }
  bool Flush();
  std::size_t pending() const { return pending_.size(); }
  const ByteQueue& queued() const { return pending_; }

  // One receive without waiting: the byte count, 0 when the destination closed, -1 when the
  // receive failed, kNothingYet.
  long Read(std::uint8_t* buffer, std::size_t size);

 private:
  asio::ip::tcp::socket socket_;
  ByteQueue pending_;
};

}  // namespace halyard
