#include "proxy/http_local_end.h"

#include <string>

#include "http/http_message.h"
#include "platform/net.h"
#include "tunnel/relay_limit.h"

namespace halyard {

namespace {
// What the browser sends before the first answer is kept up to this size; a relay refused
// after more than that was sent is not opened again, and the browser sees the refusal.
constexpr std::size_t kKeptLimit = 64 * 1024;
constexpr std::size_t kReceiveRoom = 16 * kMaxStreamPayloadToServer;
}  // namespace

bool IsRelayLimitAnswer(std::string_view answer) {
  const HeadParse<HttpResponseHead> parsed = ParseResponseHead(answer);
  return parsed.status == HeadStatus::kComplete && parsed.head.status == 503 &&
         JoinedValues(parsed.head.headers, kRelayLimitHeader).has_value();
}

HttpLocalEnd::HttpLocalEnd(int fd, const RelaySetting& setting, std::vector<std::uint8_t>& sent)
    : stream_(fd, setting), sent_(sent), room_(kReceiveRoom) {}

long HttpLocalEnd::Take(PacketWriter& writer, const CommandBlock& block) {
  const long received = ReceiveOnce(fd(), room_.data(), room_.size());
  if (received <= 0) return received;
  const auto count = static_cast<std::size_t>(received);
  if (!answered_ && kept_whole_) {
    if (sent_.size() + count <= kKeptLimit) {
      sent_.insert(sent_.end(), room_.begin(), room_.begin() + received);
    } else {
      kept_whole_ = false;
    }
  }
  writer.AppendSplit(block, room_.data(), count, kMaxStreamPayloadToServer);
  return received;
}

Delivery HttpLocalEnd::Deliver(std::span<iovec> pieces) {
  if (!answered_) {
    answered_ = true;
    // The reference service's refusal comes whole, in the relay's first packet.
    std::string first;
    for (const iovec& piece : pieces) {
      first.append(static_cast<const char*>(piece.iov_base), piece.iov_len);
      if (first.size() >= kMaxStreamPayloadFromServer) break;
    }
    if (kept_whole_ && IsRelayLimitAnswer(first)) {
      refused_ = true;
      Delivery held_back;
      held_back.status = Delivery::Status::kEndQuietly;
      return held_back;
    }
  }
  return stream_.Deliver(pieces);
}

}  // namespace halyard
