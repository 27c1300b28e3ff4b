#include "proxy/relay_loop.h"

#include <sys/socket.h>

#include <optional>
#include <vector>

#include "platform/socket.h"
#include "proxy/relay_stream.h"
#include "proxy/run_log.h"
#include "proxy/splice_pump.h"
#include "tunnel/socket_helper.h"

namespace halyard {

namespace {

// kEnd closes the local connection as usual; kAbort resets it (the relay broke off).
enum class Next { kGoOn, kEnd, kAbort };

class Relay {
 public:
  Relay(LocalEnd& local, FarEnd& far, const RelayProfile& profile, const RelaySetting& setting)
      : local_(local),
        far_(far),
        profile_(profile),
        setting_(setting),
        sent_(profile.sent_total, profile.passes_per_update,
              setting.traffic != nullptr ? &setting.traffic->up : nullptr),
        received_(profile.received_total, profile.passes_per_update,
                  setting.traffic != nullptr ? &setting.traffic->down : nullptr) {}

  void Run() {
    // Bytes that pass as they are move between two streams without user memory: the kernel
    // splices them through a pipe each way, which takes about half the CPU per byte of
    // reading and sending them (docs/performance.md, the direct path's bulk).
    std::optional<NonBlockingWhile> local_non_blocking, far_non_blocking;
    if (far_.PassesBytesAsTheyAre() && local_.IsStream()) {
      to_local_ = SplicePump::Make();
      to_far_ = SplicePump::Make();
      if (to_local_ && to_far_) {
        local_non_blocking.emplace(local_.fd());
        far_non_blocking.emplace(far_.fd());
      } else {
        to_local_.reset();
        to_far_.reset();
      }
    }
    const Next end = Pass();
    if (end == Next::kAbort && local_.IsStream()) AbortConnection(local_.fd());
  }

 private:
  Next Pass() {
    for (;;) {
      if (Stopped()) return Next::kAbort;
      sent_.Pass();
      received_.Pass();
      const std::optional<Readiness> ready = WaitForEither();
      if (!ready) return Next::kEnd;
      const Next next = ready->first ? ServeLocal() : ready->second ? ServeFar() : Next::kEnd;
      if (next != Next::kGoOn) return next;
      if (!local_open_ && !far_open_) return Next::kEnd;
    }
  }

  // Which side to serve next; nothing when the wait ran out or failed. A side that has ended
  // is no longer waited for, and then the other side's silence ends the relay sooner.
  std::optional<Readiness> WaitForEither() {
    Readiness ready;
    if (far_open_ && far_.HasBuffered()) {
      // The far side needs no wait; the local side is still served first.
      ready.second = true;
      ready.first =
          local_open_ && SocketHelper::WaitReadable(local_.fd(), std::chrono::milliseconds(0)) == 0;
      return ready;
    }
    if (local_open_ && far_open_) {
      if (!WaitEitherReadable(local_.fd(), far_.fd(), setting_.wait, ready)) {
        return std::nullopt;
      }
      return ready;
    }
    const int fd = local_open_ ? local_.fd() : far_.fd();
    if (SocketHelper::WaitReadable(fd, setting_.half_close_wait) != 0) {
      return std::nullopt;
    }
    (local_open_ ? ready.first : ready.second) = true;
    return ready;
  }

  bool Stopped() const { return setting_.stop.IsSet(); }

  void Log(const char* pattern, long code) {
    if (pattern != nullptr) PostFailureLine(setting_.owner, pattern, code);
  }

  Next ServeLocal() {
    if (Stopped()) return Next::kAbort;
    if (to_far_) return SpliceLocal();
    std::span<const std::uint8_t> taken_bytes;
    const long taken = local_.Take(taken_bytes);
    if (taken == LocalEnd::kIgnored) return Next::kGoOn;
    if (taken == 0 && local_.IsStream()) {
      // The application ended its sending: the far side hears of it, its answer still comes.
      local_open_ = false;
      if (far_open_) ::shutdown(far_.fd(), SHUT_WR);
      return Next::kGoOn;
    }
    if (taken <= 0) return Next::kEnd;
    const FarEnd::Sent sent = far_.Send(taken_bytes, !local_.IsStream());
    if (!sent.counted) sent_.Add(static_cast<std::size_t>(taken));
    switch (sent.status) {
      case FarEnd::Sent::Status::kSent:
        return Next::kGoOn;
      case FarEnd::Sent::Status::kStalled:
        return Stopped() ? Next::kAbort : Next::kEnd;
      case FarEnd::Sent::Status::kFailed:
        // Once the far side has ended its side, it may have closed altogether: no line for that.
        if (far_open_) Log(profile_.texts.send_to_server_failed, sent.result);
        return Next::kAbort;
      case FarEnd::Sent::Status::kFailedQuietly:
        break;
    }
    return Next::kAbort;
  }

  Next ServeFar() {
    if (Stopped()) return Next::kAbort;
    if (to_local_) return SpliceFar();
    pieces_.clear();
    const FarEnd::ReadEnd end = far_.Read(pieces_, local_.IsStream());
    const Next delivered = DeliverGathered();
    if (delivered != Next::kGoOn) return delivered;
    switch (end) {
      case FarEnd::ReadEnd::kGoOn:
        return Next::kGoOn;
      case FarEnd::ReadEnd::kBroken:
        return Next::kAbort;
      case FarEnd::ReadEnd::kEnded:
        break;
    }
    far_open_ = false;
    if (!local_.IsStream()) return Next::kEnd;
    if (local_open_) ::shutdown(local_.fd(), SHUT_WR);
    return Next::kGoOn;
  }

  // ServeLocal for a stream whose bytes move by splice: the same ends and counts.
  Next SpliceLocal() {
    const Spliced moved =
        to_far_->Move(local_.fd(), far_.fd(), setting_.send_wait, setting_.stop.flag());
    sent_.Add(moved.delivered);
    switch (moved.delivery) {
      case Spliced::Delivery::kDelivered:
        break;
      case Spliced::Delivery::kStalled:
        return Stopped() ? Next::kAbort : Next::kEnd;
      case Spliced::Delivery::kFailed:
        if (far_open_) Log(profile_.texts.send_to_server_failed, moved.send_result);
        return Next::kAbort;
    }
    switch (moved.read) {
      case Spliced::Read::kMoved:
      case Spliced::Read::kNothing:
        return Next::kGoOn;
      case Spliced::Read::kEnded:
        local_open_ = false;
        if (far_open_) ::shutdown(far_.fd(), SHUT_WR);
        return Next::kGoOn;
      case Spliced::Read::kFailed:
        break;
    }
    return Next::kEnd;
  }

  // ServeFar for a stream whose bytes move by splice: the same ends and counts.
  Next SpliceFar() {
    const Spliced moved =
        to_local_->Move(far_.fd(), local_.fd(), setting_.send_wait, setting_.stop.flag());
    received_.Add(moved.delivered);
    switch (moved.delivery) {
      case Spliced::Delivery::kDelivered:
        break;
      case Spliced::Delivery::kStalled:
        return Stopped() ? Next::kAbort : Next::kEnd;
      case Spliced::Delivery::kFailed:
        Log(profile_.texts.send_to_client_failed, moved.send_result);
        return Next::kEnd;
    }
    switch (moved.read) {
      case Spliced::Read::kMoved:
      case Spliced::Read::kNothing:
        return Next::kGoOn;
      case Spliced::Read::kFailed:
        return Next::kAbort;
      case Spliced::Read::kEnded:
        break;
    }
    far_open_ = false;
    if (local_open_) ::shutdown(local_.fd(), SHUT_WR);
    return Next::kGoOn;
  }

  Next DeliverGathered() {
    if (pieces_.empty()) return Next::kGoOn;
    if (Stopped()) return Next::kAbort;
    const Delivery delivery = local_.Deliver(pieces_);
    pieces_.clear();
    switch (delivery.status) {
      case Delivery::Status::kDelivered:
        if (!far_.LastReadCounted()) received_.Add(delivery.delivered);
        return Next::kGoOn;
      case Delivery::Status::kFailed:
        Log(profile_.texts.send_to_client_failed, delivery.send_result);
        return Next::kEnd;
      case Delivery::Status::kEndQuietly:
        break;
    }
    return Stopped() ? Next::kAbort : Next::kEnd;
  }

  LocalEnd& local_;
  FarEnd& far_;
  const RelayProfile& profile_;
  const RelaySetting& setting_;
  ByteTally sent_;
  ByteTally received_;
  std::vector<iovec> pieces_;
  std::optional<SplicePump> to_local_;  // both set when bytes move by splice
  std::optional<SplicePump> to_far_;
  bool local_open_ = true;  // the local side may still send
  bool far_open_ = true;    // the far side may still send
};

}  // namespace

void RunRelayLoop(LocalEnd& local, FarEnd& far, const RelayProfile& profile,
                  const RelaySetting& setting) {
  Relay relay(local, far, profile, setting);
  relay.Run();
}

}  // namespace halyard
