#include "proxy/request_head_watch.h"

namespace halyard {

void RequestHeadWatch::Feed(const std::uint8_t* data, std::size_t size) {
  for (std::size_t i = 0; i < size && !complete_; ++i) {
    const std::uint8_t byte = data[i];
    if (byte == '\n') {
      // An empty line ends the head; empty lines before the request line do not.
      if ((state_ == 2 || state_ == 3) && started_) {
        complete_ = true;
      } else {
        state_ = 2;
      }
    } else if (byte == '\r') {
      state_ = state_ == 2 ? 3 : 1;
    } else {
      state_ = 0;
      started_ = true;
    }
  }
}

}  // namespace halyard
