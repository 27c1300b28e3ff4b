#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "http/http_message.h"
#include "platform/socket.h"

namespace halyard {

struct RequestHeadRead {
  enum class Status {
    kComplete,  // `head` holds it; it is the first `size` bytes of the buffer
    kInvalid,   // the head ended but does not read as one
    kTooLarge,
    kEnded,  // the peer ended, the wait failed or ran out before the head did
  };
  Status status = Status::kEnded;
  std::size_t size = 0;
  HttpRequestHead head;
};

// Reads from `client` into `buffer` (which may already hold bytes of the request) until a
// whole request head lies at its start, the deadline passes, or the head grows too long.
// The bytes read stay in `buffer`, the head's and whatever followed it.
RequestHeadRead ReadRequestHead(const Socket& client, std::vector<std::uint8_t>& buffer,
                                std::chrono::steady_clock::time_point deadline);

}  // namespace halyard
