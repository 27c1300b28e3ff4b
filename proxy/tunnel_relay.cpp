#include "proxy/tunnel_relay.h"

#include <vector>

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

enum class Next { kGoOn, kEnd };

class Relay {
 public:
  Relay(LocalEnd& local, int server_fd, const RelayProfile& profile, const RelaySetting& setting)
      : local_(local),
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

  void Run(int server_fd) {
    for (;;) {
      if (Stopped()) return;
      sent_.Pass();
      received_.Pass();
      Readiness ready;
      if (reader_.HasBufferedPacket()) {
        // The next server packet needs no wait; the local side is still served first.
        ready.second = true;
        ready.first = SocketHelper::WaitReadable(local_.fd(), std::chrono::milliseconds(0)) == 0;
      } else if (!WaitEitherReadable(local_.fd(), server_fd, setting_.wait, ready)) {
        return;
      }
      const Next next = ready.first ? ServeLocal() : ready.second ? ServeServer() : Next::kEnd;
      if (next == Next::kEnd) return;
    }
  }

 private:
  bool Stopped() const { return setting_.stop.IsSet(); }

  void Log(const char* pattern, long code) {
    if (pattern != nullptr) PostFailureLine(setting_.owner, pattern, code);
  }

  Next ServeLocal() {
    if (Stopped()) return Next::kEnd;
    const long taken = local_.Take(writer_, block_);
    if (taken == LocalEnd::kIgnored) {
      writer_.Clear();
      return Next::kGoOn;
    }
    if (taken <= 0) return Next::kEnd;
    sent_.Add(static_cast<std::size_t>(taken));
    const FlushResult flushed = writer_.Flush(server_, setting_.send_wait);
    if (flushed.ok()) return Next::kGoOn;
    if (flushed.status == FlushResult::Status::kSendFailed && !server_.stalled()) {
      Log(profile_.texts.send_to_server_failed, flushed.send_result);
    }
    return Next::kEnd;
  }

  // The payloads are passed on straight from the reader's buffer: once the first packet is
  // read, the further ones are taken only while whole packets are buffered, so the reader
  // neither receives nor moves its bytes until the pieces are sent.
  Next ServeServer() {
    if (Stopped()) return Next::kEnd;
    const ReadTimeouts timeouts{std::nullopt, setting_.between_reads};
    pieces_.clear();
    std::size_t gathered = 0;
    for (;;) {
      const ReadResult result = reader_.Read(server_, timeouts, &setting_.stop.flag());
      if (!result.ok()) {
        if (DeliverGathered() == Next::kEnd) return Next::kEnd;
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
    if (Stopped()) return Next::kEnd;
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
    return Next::kEnd;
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
        return Next::kEnd;
      case ReadStatus::kClosed:
        // A server that closes between packets ends the relay without a line.
        if (result.phase == ReadPhase::kPayload) Log(texts.read_payload_failed, 0);
        return Next::kEnd;
      case ReadStatus::kReceiveFailed:
        Log(result.phase == ReadPhase::kPrefix ? texts.read_header_failed
                                               : texts.read_payload_failed,
            result.last_receive);
        return Next::kEnd;
      default:
        return Next::kEnd;
    }
  }

  LocalEnd& local_;
  const RelayProfile& profile_;
  const RelaySetting& setting_;
  RelayStream server_;
  PacketReader reader_;
  PacketWriter writer_;
  CommandBlock block_;
  ByteTally sent_;
  ByteTally received_;
  std::vector<iovec> pieces_;
};

}  // namespace

void RunRelay(LocalEnd& local, int server_fd, const RelayProfile& profile,
              const RelaySetting& setting) {
  Relay relay(local, server_fd, profile, setting);
  relay.Run(server_fd);
}

}  // namespace halyard
