#include "proxy/http_local_end.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "platform/net.h"
#include "tunnel/relay_limit.h"

namespace halyard {

namespace {
// What the browser sends before the first answer is kept up to this size; a relay refused
// after more than that was sent is not opened again, and the browser sees the refusal.
constexpr std::size_t kKeptLimit = 64 * 1024;
constexpr std::size_t kReceiveRoom = 16 * kMaxStreamPayloadToServer;

std::string Lowered(std::string_view text) {
  std::string lowered(text);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lowered;
}
}  // namespace

bool IsRelayLimitAnswer(std::string_view answer) {
  const std::size_t head_end = answer.find("\r\n\r\n");
  if (head_end == std::string_view::npos) return false;
  const std::string head = Lowered(answer.substr(0, head_end + 2));
  if (head.rfind("http/1.", 0) != 0 || head.size() < 12 || head.compare(8, 5, " 503 ") != 0) {
    return false;
  }
  return head.find("\r\n" + Lowered(kRelayLimitHeader) + ":") != std::string::npos;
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
