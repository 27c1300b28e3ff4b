#include "server/relays/relay_byte_queue.h"

#include <algorithm>

namespace halyard {

void ByteQueue::Append(const std::uint8_t* bytes, std::size_t count) {
  if (count == 0) return;
  // Drop the consumed front before it grows larger than what is still waiting.
  if (begin_ > 0 && begin_ >= size()) {
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(begin_));
    begin_ = 0;
  }
  bytes_.insert(bytes_.end(), bytes, bytes + count);
}

void ByteQueue::Consume(std::size_t count) {
  begin_ += std::min(count, size());
  if (begin_ == bytes_.size()) Clear();
}

}  // namespace halyard
