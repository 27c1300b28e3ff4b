/*
 * Collects a client's bytes until they hold a whole request head, or until it is clear that none
 * will come. Each round tries to parse what is in the buffer and only then waits for more, so a
 * head that is already there is returned without touching the socket.
 */
#include "proxy/request_head_reader.h"

#include <string_view>

#include "platform/net.h"
#include "tunnel/socket_helper.h"

namespace halyard {

namespace {
constexpr std::size_t kHeadReadRoom = 4096;

std::string_view AsText(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}
}  // namespace

RequestHeadRead ReadRequestHead(const Socket& client, std::vector<std::uint8_t>& buffer,
                                std::chrono::steady_clock::time_point deadline) {
  using Clock = std::chrono::steady_clock;
  RequestHeadRead read;
  std::size_t scanned = 0;
  std::uint8_t room[kHeadReadRoom];
  for (;;) {
    if (HeadWorthParsing(AsText(buffer), scanned)) {
      // The view is made anew each round, since growing the buffer may move its bytes.
      HeadParse<HttpRequestHead> parsed = ParseRequestHead(AsText(buffer));
      switch (parsed.status) {
        case HeadStatus::kComplete:
          read.status = RequestHeadRead::Status::kComplete;
          read.size = parsed.size;
          read.head = std::move(parsed.head);
          return read;
        case HeadStatus::kInvalid:
          read.status = RequestHeadRead::Status::kInvalid;
          return read;
        case HeadStatus::kTooLarge:
          read.status = RequestHeadRead::Status::kTooLarge;
          return read;
        case HeadStatus::kIncomplete:
          break;
      }
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    // The deadline is absolute, so slow single bytes do not prolong it. `read` still has its
    // initial status kEnded here.
    if (left.count() <= 0 || SocketHelper::WaitReadable(client.fd(), left) != 0) return read;
    const long received = ReceiveOnce(client.fd(), room, sizeof room);
    if (received <= 0) return read;
    buffer.insert(buffer.end(), room, room + received);
  }
}

}  // namespace halyard
