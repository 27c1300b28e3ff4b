/*
 * Lets the shared relay loop work on a destination's plain socket: DirectFarEnd adapts the
 * descriptor to the FarEnd calls, and RunDirectRelay runs the loop over it until the relay ends.
 * The descriptor stays the caller's to close.
 */
#include "proxy/direct_relay.h"

#include <vector>

#include "platform/net.h"
#include "proxy/far_end.h"
#include "proxy/relay_loop.h"
#include "proxy/relay_stream.h"

namespace halyard {

namespace {

// As much as the destination has sent goes to the local side in one send, up to this size.
constexpr std::size_t kDirectReadRoom = 64 * 1024;

class DirectFarEnd final : public FarEnd {
 public:
  DirectFarEnd(int fd, const RelaySetting& setting)
      : fd_(fd), io_(fd, setting.send_wait, setting.stop.flag()), room_(kDirectReadRoom) {}

  int fd() const override { return fd_; }
  bool HasBuffered() const override { return false; }
  bool PassesBytesAsTheyAre() const override { return true; }

  Sent Send(std::span<const std::uint8_t> bytes, bool /*whole_datagram*/) override {
    const long sent = io_.Send(bytes.data(), bytes.size());
    if (sent > 0) return {};
    // Asked only after a send that passed nothing on: it tells a wait that ran out, or a stop,
    // from a real failure.
    if (io_.stalled()) return {Sent::Status::kStalled, 0};
    return {Sent::Status::kFailed, sent};
  }

  ReadEnd Read(std::vector<iovec>& pieces, bool /*gather*/) override {
    const long received = ReceiveOnce(fd_, room_.data(), room_.size());
    if (received == 0) return ReadEnd::kEnded;
    if (received < 0) return ReadEnd::kBroken;
    // The piece points into room_, which the next Read overwrites, so it must be delivered before
    // then.
    pieces.push_back(iovec{room_.data(), static_cast<std::size_t>(received)});
    return ReadEnd::kGoOn;
  }

 private:
  int fd_;
  RelayStream io_;
  std::vector<std::uint8_t> room_;
};

}  // namespace

void RunDirectRelay(LocalEnd& local, int destination_fd, const RelayProfile& profile,
                    const RelaySetting& setting) {
  DirectFarEnd far(destination_fd, setting);
  RunRelayLoop(local, far, profile, setting);
}

}  // namespace halyard
