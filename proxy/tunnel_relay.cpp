#include "proxy/tunnel_relay.h"

#include <sys/socket.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/socket.h"
#include "proxy/relay_stream.h"
#include "proxy/run_log.h"
#include "tunnel/packet_reader.h"
#include "tunnel/socket_helper.h"

namespace halyard {

namespace {

// Server payloads that are already buffered go to a stream's local side in one send, up to
// this many bytes. Larger pieces (256 KiB) were measured slower side by side: the bytes have
// left the cache by the time the kernel copies them on.
constexpr std::size_t kGatherLimit = 64 * 1024;
// A block whose two length bytes arrived as zeros reads, complement undone, as this length.
constexpr std::uint16_t kLengthOfZeroBytes = 0xFFFF;

// kEnd closes the local connection as usual; kAbort resets it (the relay broke off).
enum class Next { kGoOn, kEnd, kAbort };

class Relay {
 public:
  Relay(LocalEnd& local, int server_fd, const RelayProfile& profile, const RelaySetting& setting)
      : local_(local),
        server_fd_(server_fd),
        profile_(profile),
        setting_(setting),
        server_(server_fd, setting.send_wait, setting.stop.flag()),
        reader_(kFromServer, profile.max_from_server, /*buffered=*/true),
        writer_(/*from_client=*/true),
        sent_(profile.sent_total, profile.passes_per_update),
        received_(profile.received_total, profile.passes_per_update) {
    block_.command = profile.command;
    block_.session_id = setting.target.session_id;
    block_.session_cookie = setting.target.session_cookie;
  }

  void Run() {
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
      const Next next = ready->first ? ServeLocal() : ready->second ? ServeServer() : Next::kEnd;
      if (next != Next::kGoOn) return next;
      if (!local_open_ && !server_open_) return Next::kEnd;
    }
  }

  // Which side to serve next; nothing when the wait ran out or failed. A side that has ended
  // is no longer waited for, and then the other side's silence ends the relay sooner.
  std::optional<Readiness> WaitForEither() {
    Readiness ready;
    if (server_open_ && reader_.HasBufferedPacket()) {
      // The next server packet needs no wait; the local side is still served first.
      ready.second = true;
      ready.first =
          local_open_ && SocketHelper::WaitReadable(local_.fd(), std::chrono::milliseconds(0)) == 0;
      return ready;
    }
    if (local_open_ && server_open_) {
      if (!WaitEitherReadable(local_.fd(), server_fd_, setting_.wait, ready)) {
        return std::nullopt;
      }
      return ready;
    }
    const int fd = local_open_ ? local_.fd() : server_fd_;
    if (SocketHelper::WaitReadable(fd, setting_.half_close_wait) != 0) {
      return std::nullopt;
    }
    (local_open_ ? ready.first : ready.second) = true;
    return ready;
  }

  bool Stopped() const { return setting_.stop.IsSet(); }

  // The protocol has no end marker; the session's control connection, to the same service,
  // tells a crash (it ends too) from a normal end (it stays).
  bool SessionEnding() const {
    return setting_.session != nullptr &&
           setting_.session->SessionEnding(setting_.target, setting_.session_end_poll);
  }

  void Log(const char* pattern, long code) {
    if (pattern != nullptr) PostFailureLine(setting_.owner, pattern, code);
  }

  Next ServeLocal() {
    if (Stopped()) return Next::kAbort;
    const long taken = local_.Take(writer_, block_);
    if (taken == LocalEnd::kIgnored) {
      writer_.Clear();
      return Next::kGoOn;
    }
    if (taken == 0 && local_.IsStream()) {
      // The application ended its sending: the server hears of it, its answer still comes.
      local_open_ = false;
      if (server_open_) ::shutdown(server_fd_, SHUT_WR);
      return Next::kGoOn;
    }
    if (taken <= 0) return Next::kEnd;
    sent_.Add(static_cast<std::size_t>(taken));
    const FlushResult flushed = writer_.Flush(server_, setting_.send_wait);
    if (flushed.ok()) return Next::kGoOn;
    if (server_.stalled()) return Stopped() ? Next::kAbort : Next::kEnd;
    // Once the server has ended its side, it may have closed altogether: no line for that.
    if (flushed.status == FlushResult::Status::kSendFailed && server_open_) {
      Log(profile_.texts.send_to_server_failed, flushed.send_result);
    }
    return Next::kAbort;
  }

  // The payloads are passed on straight from the reader's buffer: once the first packet is
  // read, the further ones are taken only while whole packets are buffered, so the reader
  // neither receives nor moves its bytes until the pieces are sent.
  Next ServeServer() {
    if (Stopped()) return Next::kAbort;
    const ReadTimeouts timeouts{std::nullopt, setting_.between_reads};
    pieces_.clear();
    std::size_t gathered = 0;
    for (;;) {
      const ReadResult result = reader_.Read(server_, timeouts, &setting_.stop.flag());
      if (!result.ok()) {
        const Next delivered = DeliverGathered();
        if (delivered != Next::kGoOn) return delivered;
        return OnReadEnd(result);
      }
      // A packet without payload carries nothing to pass on.
      if (reader_.payload_size() > 0) {
        pieces_.push_back(iovec{reader_.payload(), reader_.payload_size()});
        gathered += reader_.payload_size();
      }
      if (!local_.IsStream() || gathered >= kGatherLimit || !reader_.HasBufferedPacket()) {
        break;
      }
    }
    return DeliverGathered();
  }

  Next DeliverGathered() {
    if (pieces_.empty()) return Next::kGoOn;
    if (Stopped()) return Next::kAbort;
    const Delivery delivery = local_.Deliver(pieces_);
    pieces_.clear();
    switch (delivery.status) {
      case Delivery::Status::kDelivered:
        received_.Add(delivery.delivered);
        return Next::kGoOn;
      case Delivery::Status::kFailed:
        Log(profile_.texts.send_to_client_failed, delivery.send_result);
        return Next::kEnd;
      case Delivery::Status::kEndQuietly:
        break;
    }
    return Stopped() ? Next::kAbort : Next::kEnd;
  }

  Next OnReadEnd(const ReadResult& result) {
    const RelayTexts& texts = profile_.texts;
    switch (result.status) {
      case ReadStatus::kTooLong:
        if (result.block.length == kLengthOfZeroBytes) {
          Log(texts.zero_length, 0);  // the block counts as one without payload
          return Next::kGoOn;
        }
        Log(texts.too_long, result.block.length);
        return Next::kAbort;
      case ReadStatus::kClosed:
        if (result.mid_packet) {
          if (result.phase == ReadPhase::kPayload) Log(texts.read_payload_failed, 0);
          return Next::kAbort;
        }
        // An end between packets is the server's normal end of its sending, unless the
        // service is gone: then the data is cut off, and the application must not take it
        // for a whole answer.
        server_open_ = false;
        if (!local_.IsStream()) return Next::kEnd;
        if (SessionEnding()) return Next::kAbort;
        if (local_open_) ::shutdown(local_.fd(), SHUT_WR);
        return Next::kGoOn;
      case ReadStatus::kReceiveFailed:
        Log(result.phase == ReadPhase::kPrefix ? texts.read_header_failed
                                               : texts.read_payload_failed,
            result.last_receive);
        return Next::kAbort;
      default:  // stopped, or a packet that stalled halfway
        return Next::kAbort;
    }
  }

  LocalEnd& local_;
  int server_fd_;
  const RelayProfile& profile_;
  const RelaySetting& setting_;
  RelayStream server_;
  PacketReader reader_;
  PacketWriter writer_;
  CommandBlock block_;
  ByteTally sent_;
  ByteTally received_;
  std::vector<iovec> pieces_;
  bool local_open_ = true;   // the local side may still send
  bool server_open_ = true;  // the server may still send
};

}  // namespace

void RunRelay(LocalEnd& local, int server_fd, const RelayProfile& profile,
              const RelaySetting& setting) {
  Relay relay(local, server_fd, profile, setting);
  relay.Run();
}

}  // namespace halyard
