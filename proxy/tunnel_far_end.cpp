#include "proxy/tunnel_far_end.h"

#include <optional>

#include "proxy/run_log.h"

namespace halyard {

namespace {

// Server payloads that are already buffered go to a stream's local side in one send, up to
// this many bytes. Larger pieces (256 KiB) were measured slower side by side: the bytes have
// left the cache by the time the kernel copies them on.
constexpr std::size_t kGatherLimit = 64 * 1024;
// A block whose two length bytes arrived as zeros reads, complement undone, as this length.
constexpr std::uint16_t kLengthOfZeroBytes = 0xFFFF;

}  // namespace

TunnelFarEnd::TunnelFarEnd(int server_fd, const RelayProfile& profile, const RelaySetting& setting)
    : fd_(server_fd),
      profile_(profile),
      setting_(setting),
      server_(server_fd, setting.send_wait, setting.stop.flag()),
      reader_(kFromServer, profile.max_from_server, /*buffered=*/true),
      writer_(/*from_client=*/true) {
  block_.command = profile.command;
  block_.session_id = setting.target.session_id;
  block_.session_cookie = setting.target.session_cookie;
}

FarEnd::Sent TunnelFarEnd::Send(std::span<const std::uint8_t> bytes, bool whole_datagram) {
  if (whole_datagram) {
    writer_.Append(block_, bytes.data(), bytes.size());
  } else {
    writer_.AppendSplit(block_, bytes.data(), bytes.size(), kMaxStreamPayloadToServer);
  }
  const FlushResult flushed = writer_.Flush(server_, setting_.send_wait);
  if (flushed.ok()) return {};
  if (server_.stalled()) return {Sent::Status::kStalled, 0};
  if (flushed.status == FlushResult::Status::kSendFailed) {
    return {Sent::Status::kFailed, flushed.send_result};
  }
  return {Sent::Status::kFailedQuietly, 0};
}

// Once the first packet is read, the further ones are taken only while whole packets are
// buffered, so the reader neither receives nor moves its bytes until the pieces are sent.
FarEnd::ReadEnd TunnelFarEnd::Read(std::vector<iovec>& pieces, bool gather) {
  const ReadTimeouts timeouts{std::nullopt, setting_.between_reads};
  std::size_t gathered = 0;
  for (;;) {
    const ReadResult result = reader_.Read(server_, timeouts, &setting_.stop.flag());
    if (!result.ok()) return OnReadEnd(result);
    // A packet without payload carries nothing to pass on.
    if (reader_.payload_size() > 0) {
      pieces.push_back(iovec{reader_.payload(), reader_.payload_size()});
      gathered += reader_.payload_size();
    }
    if (!gather || gathered >= kGatherLimit || !reader_.HasBufferedPacket()) {
      return ReadEnd::kGoOn;
    }
  }
}

void TunnelFarEnd::Log(const char* pattern, long code) {
  if (pattern != nullptr) PostFailureLine(setting_.owner, pattern, code);
}

// The protocol has no end marker; the session's control connection, to the same service,
// tells a crash (it ends too) from a normal end (it stays).
bool TunnelFarEnd::SessionEnding() const {
  return setting_.session != nullptr &&
         setting_.session->SessionEnding(setting_.target, setting_.session_end_poll);
}

FarEnd::ReadEnd TunnelFarEnd::OnReadEnd(const ReadResult& result) {
  const RelayTexts& texts = profile_.texts;
  switch (result.status) {
    case ReadStatus::kTooLong:
      if (result.block.length == kLengthOfZeroBytes) {
        Log(texts.zero_length, 0);  // the block counts as one without payload
        return ReadEnd::kGoOn;
      }
      Log(texts.too_long, result.block.length);
      return ReadEnd::kBroken;
    case ReadStatus::kClosed:
      if (result.mid_packet) {
        if (result.phase == ReadPhase::kPayload) Log(texts.read_payload_failed, 0);
        return ReadEnd::kBroken;
      }
      // An end between packets is the server's normal end of its sending, unless the
      // service is gone: then the data is cut off, and the application must not take it
      // for a whole answer.
      return SessionEnding() ? ReadEnd::kBroken : ReadEnd::kEnded;
    case ReadStatus::kReceiveFailed:
      Log(result.phase == ReadPhase::kPrefix ? texts.read_header_failed : texts.read_payload_failed,
          result.last_receive);
      return ReadEnd::kBroken;
    default:  // stopped, or a packet that stalled halfway
      return ReadEnd::kBroken;
  }
}

}  // namespace halyard
