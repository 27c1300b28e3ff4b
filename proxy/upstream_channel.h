#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace halyard {

// Where the HTTP port's requests go, one after another: a connection to the origin itself, or
// an HTTP relay through the tunnel.
class UpstreamChannel {
 public:
  virtual ~UpstreamChannel() = default;
  // Sends all of `bytes`; false when that failed or stalled.
  virtual bool Send(std::span<const std::uint8_t> bytes) = 0;
  // Appends what the upstream sent next to `into`: the count (> 0), 0 at its end, < 0 when it
  // failed, was cut off or stayed silent for the relay wait.
  virtual long Receive(std::vector<std::uint8_t>& into) = 0;
};

}  // namespace halyard
