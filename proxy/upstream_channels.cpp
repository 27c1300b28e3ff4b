/*
 * Carries request bytes and answers over a socket in two ways: DirectChannel passes them
 * unchanged, while TunnelChannel wraps what it sends in packets stamped with the session's id and
 * cookie and unwraps the payloads that return. Both keep a reference to the RelaySetting, so it
 * must outlive them. Both turn their outcome into the results UpstreamChannel promises.
 */
#include "proxy/upstream_channels.h"

#include "platform/net.h"
#include "tunnel/socket_helper.h"

namespace halyard {

namespace {
constexpr std::size_t kDirectReadRoom = 64 * 1024;
}

DirectChannel::DirectChannel(int fd, const RelaySetting& setting)
    : fd_(fd), setting_(setting), io_(fd, setting.send_wait, setting.stop.flag()) {}

bool DirectChannel::Send(std::span<const std::uint8_t> bytes) {
  return io_.Send(bytes.data(), bytes.size()) > 0;
}

long DirectChannel::Receive(std::vector<std::uint8_t>& into) {
  if (SocketHelper::WaitReadable(fd_, setting_.wait) != 0) return -1;
  const std::size_t before = into.size();
  into.resize(before + kDirectReadRoom);
  const long received = ReceiveOnce(fd_, into.data() + before, kDirectReadRoom);
  // Cuts the buffer back to what arrived: with 100 bytes before and 300 received, 65636 shrinks to
  // 400; on an end or an error it returns to 100.
  into.resize(before + static_cast<std::size_t>(std::max(received, 0L)));
  return received;
}

TunnelChannel::TunnelChannel(int fd, const RelaySetting& setting)
    : setting_(setting),
      io_(fd, setting.send_wait, setting.stop.flag()),
      reader_(kFromServer, kMaxStreamPayloadFromServer, /*buffered=*/true),
      writer_(/*from_client=*/true) {
  block_.command = kCommandHttpRelay;
  block_.session_id = setting.target.session_id;
  block_.session_cookie = setting.target.session_cookie;
}

bool TunnelChannel::Send(std::span<const std::uint8_t> bytes) {
  writer_.AppendSplit(block_, bytes.data(), bytes.size(), kMaxStreamPayloadToServer);
  return writer_.Flush(io_, setting_.send_wait).ok();
}

long TunnelChannel::Receive(std::vector<std::uint8_t>& into) {
  for (;;) {
    // Packets already buffered are taken without waiting, since the socket may stay silent while
    // they sit in the reader.
    if (!reader_.HasBufferedPacket() && io_.WaitReadable(setting_.wait) != 0) return -1;
    const ReadResult result = reader_.Read(io_, ReadTimeouts{std::nullopt, setting_.between_reads},
                                           &setting_.stop.flag());
    if (!result.ok()) {
      // Only an end between packets is the server's end; if the service itself is gone, the
      // answer was cut off.
      const bool clean = result.status == ReadStatus::kClosed && !result.mid_packet;
      if (!clean) return -1;
      const bool session_ending =
          setting_.session != nullptr &&
          setting_.session->SessionEnding(setting_.target, setting_.session_end_poll);
      return session_ending ? -1 : 0;
    }
    // An empty payload cannot be passed on, as a count of 0 would read as the end.
    if (reader_.payload_size() == 0) continue;
    into.insert(into.end(), reader_.payload(), reader_.payload() + reader_.payload_size());
    return static_cast<long>(reader_.payload_size());
  }
}

}  // namespace halyard
