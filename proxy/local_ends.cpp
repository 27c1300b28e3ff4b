/*
 * Gives a relay two interchangeable local ends, one over a TCP connection and one over a UDP
 * socket. Take receives into the end's own room_ and hands out a span of it, so the bytes last
 * only until the next Take. Deliver sends the server's pieces back and reports the outcome in a
 * Delivery. The UDP end learns where to send from the datagrams it has taken.
 */
#include "proxy/local_ends.h"

#include <sys/socket.h>

#include <cerrno>

#include "platform/net.h"

namespace halyard {

namespace {
// A local read may take several packets' worth; they still go out as packets of at most
// kMaxStreamPayloadToServer bytes each, in one send.
constexpr std::size_t kStreamReadRoom = 16 * kMaxStreamPayloadToServer;
}  // namespace

StreamLocalEnd::StreamLocalEnd(int fd, const RelaySetting& setting)
    : fd_(fd), io_(fd, setting.send_wait, setting.stop.flag()), room_(kStreamReadRoom) {}

long StreamLocalEnd::Take(std::span<const std::uint8_t>& taken) {
  const long received = ReceiveOnce(fd_, room_.data(), room_.size());
  // On an end or an error `taken` keeps its old value, so the result has to be looked at first.
  if (received > 0) taken = {room_.data(), static_cast<std::size_t>(received)};
  return received;
}

Delivery StreamLocalEnd::Deliver(std::span<iovec> pieces) {
  Delivery delivery;
  const long sent = io_.SendPieces(pieces);
  // A stalled send ends the relay quietly; other failures carry the send result along.
  if (sent > 0) {
    delivery.delivered = static_cast<std::size_t>(sent);
  } else if (io_.stalled()) {
    delivery.status = Delivery::Status::kEndQuietly;
  } else {
    delivery.status = Delivery::Status::kFailed;
    delivery.send_result = sent;
  }
  return delivery;
}

DatagramLocalEnd::DatagramLocalEnd(int fd, UdpSenderRule senders)
    : fd_(fd), senders_(senders), room_(kMaxDatagramToServer) {}

long DatagramLocalEnd::Take(std::span<const std::uint8_t>& taken) {
  sockaddr_in sender{};
  iovec into{room_.data(), room_.size()};
  msghdr message{};
  message.msg_name = &sender;
  message.msg_namelen = sizeof(sender);
  message.msg_iov = &into;
  message.msg_iovlen = 1;
  ssize_t received;
  do {
    received = ::recvmsg(fd_, &message, 0);
  } while (received < 0 && errno == EINTR);
  if (received < 0) return static_cast<long>(received);
  // A socket that was shut down reports an end without a sender.
  if (message.msg_namelen == 0) return 0;
  // The sender is checked before the length, so an overlong datagram from elsewhere is ignored and
  // cannot end the relay.
  if (!senders_.Accept(sender, message.msg_namelen)) return kIgnored;
  if ((message.msg_flags & MSG_TRUNC) != 0) return 0;  // too long for the packet
  if (received == 0) return 0;
  // Replies go to the sender of the latest accepted datagram, which is why this is set only after
  // the checks.
  client_ = sender;
  has_client_ = true;
  taken = {room_.data(), static_cast<std::size_t>(received)};
  return static_cast<long>(received);
}

Delivery DatagramLocalEnd::Deliver(std::span<iovec> pieces) {
  Delivery delivery;
  if (!has_client_) return delivery;
  msghdr message{};
  message.msg_name = &client_;
  message.msg_namelen = sizeof(client_);
  message.msg_iov = pieces.data();
  message.msg_iovlen = pieces.size();
  ssize_t sent;
  do {
    sent = ::sendmsg(fd_, &message, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  if (sent <= 0) {
    delivery.status = Delivery::Status::kFailed;
    delivery.send_result = static_cast<long>(sent);
  } else {
    delivery.delivered = static_cast<std::size_t>(sent);
  }
  return delivery;
}

}  // namespace halyard
