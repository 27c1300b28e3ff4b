#include "server/relays/relay_client.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace halyard {

RelayClient::RelayClient(int fd, std::uint8_t command, std::chrono::milliseconds between_reads)
    : fd_(fd),
      between_reads_(between_reads),
      stream_(fd),
      reader_(kFromClient, kRelayPacketLimit, /*buffered=*/true) {
  block_.command = command;
}

ReadResult RelayClient::Read() {
  ReadResult result = reader_.Read(stream_, ReadTimeouts{std::nullopt, between_reads_});
  if (result.ok() && traffic_ != nullptr) traffic_->AddFromClient(reader_.payload_size());
  return result;
}

void RelayClient::QueueStream(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return;
  writer_.AppendSplit(block_, data, size, kRelayPacketLimit);
  if (traffic_ != nullptr) traffic_->AddToClient(size);
}

void RelayClient::QueuePacket(const std::uint8_t* data, std::size_t size) {
  writer_.Append(block_, data, std::min(size, kRelayPacketLimit));
  if (traffic_ != nullptr) traffic_->AddToClient(std::min(size, kRelayPacketLimit));
}

void RelayClient::ReleaseIdleBuffers() {
  reader_.ReleaseIdleBuffer();
  if (pending() == 0) writer_.ReleaseIdleBuffer();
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
      return true;
    } else {
      return false;
    }
  }
  writer_.Clear();
  sent_ = 0;
  return true;
}

bool RelayClient::Drain(std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + limit;
  for (;;) {
    if (!SendSome()) return false;
    if (pending() == 0) return true;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd entry{fd_, POLLOUT, 0};
    int ready = ::poll(&entry, 1, static_cast<int>(std::min<long long>(left, 60'000)));
    if (ready < 0 && errno != EINTR) return false;
    if (ready > 0 && (entry.revents & (POLLERR | POLLHUP | POLLNVAL))) return false;
  }
}

}  // namespace halyard
