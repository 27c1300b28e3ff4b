/*
 * Turns a client socket into a source of decoded packets and a sink for queued ones, without
 * blocking. Read drains the decoder before it receives more, while QueueStream only fills writer_
 * and SendSome does the sending, with sent_ marking how far it got.
 */
#include "server/relays/relay_client.h"

#include <sys/socket.h>

#include <cerrno>

namespace halyard {

RelayClient::RelayClient(int fd, std::uint8_t command, std::chrono::milliseconds between_reads)
    : fd_(fd),
      between_reads_(between_reads),
      decoder_(kFromClient, kRelayPacketLimit, kRelayClientBuffer) {
  block_.command = command;
}

AsyncPacketRead RelayClient::Read() {
  for (;;) {
    // Taken before the receive, so a close can be told apart as falling between packets or inside
    // one.
    const bool mid_packet = decoder_.buffered() > 0;
    if (decoder_.HasWholePacket()) {
      const PacketDecoder::Status status = decoder_.Next();
      if (status == PacketDecoder::Status::kTooLong) return {ReadStatus::kTooLong, true};
      if (status == PacketDecoder::Status::kPacket) {
        if (traffic_ != nullptr) traffic_->AddFromClient(decoder_.payload_size());
        return {};
      }
    }
    const std::span<std::uint8_t> room = decoder_.Room(/*whole_room=*/true);
    const ssize_t received = ::recv(fd_, room.data(), room.size(), MSG_DONTWAIT);
    if (received > 0) {
      decoder_.Received(static_cast<std::size_t>(received));
      // Each piece restarts the time allowed for the rest of the packet, which PartDue measures
      // from here.
      last_piece_ = std::chrono::steady_clock::now();
      continue;
    }
    if (received == 0) return {ReadStatus::kClosed, mid_packet};
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return {ReadStatus::kReceiveFailed, mid_packet};
    if (!mid_packet) decoder_.Release();  // an idle relay holds no buffer
    return {ReadStatus::kNotReadable, mid_packet};
  }
}

std::optional<std::chrono::steady_clock::time_point> RelayClient::PartDue() const {
  // A whole packet waiting to be read is not overdue, since the client owes nothing more for it.
  if (decoder_.buffered() == 0 || decoder_.HasWholePacket()) return std::nullopt;
  return last_piece_ + between_reads_;
}

void RelayClient::QueueStream(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return;
  // 10000 bytes need at least three packets at the limit of 4096.
  writer_.AppendSplit(block_, data, size, kRelayPacketLimit);
  // Counted when queued, as stream bytes without packet headers.
  if (traffic_ != nullptr) traffic_->AddToClient(size);
}

bool RelayClient::SendSome() {
  const std::span<const std::uint8_t> bytes = writer_.bytes();
  while (sent_ < bytes.size()) {
    ssize_t sent =
        ::send(fd_, bytes.data() + sent_, bytes.size() - sent_, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent > 0) {
      sent_ += static_cast<std::size_t>(sent);
    } else if (sent < 0 && errno == EINTR) {
      continue;
    } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A full socket is no failure: sent_ keeps the position and the next call resumes there.
      return true;
    } else {
      return false;
    }
  }
  // The buffer is emptied only once everything is out; sent_ must return to 0 with it, or
  // pending() would subtract too much.
  writer_.Clear();
  writer_.ReleaseIdleBuffer();
  sent_ = 0;
  return true;
}

}  // namespace halyard
