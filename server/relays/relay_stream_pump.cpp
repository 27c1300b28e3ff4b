#include "server/relays/relay_stream_pump.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace halyard {

namespace {

// Destination data is read in large pieces: one receive, then one send of many packets.
constexpr std::size_t kReadChunk = 64 * 1024;

enum class Taken { kSome, kClientClosed, kClientBroken, kDestinationFailed };

// Reads the client's next packet and every whole packet already buffered behind it, and
// hands their payloads to the destination in one send. A destination that has ended its own
// sending may still take data; one that has gone altogether makes the send fail.
Taken TakeClientPackets(RelayClient& client, DestinationStream& destination,
                        std::vector<std::uint8_t>& gathered) {
  gathered.clear();
  Taken taken = Taken::kSome;
  do {
    ReadResult read = client.Read();
    if (!read.ok()) {
      // Only an end between packets is the client's end of its sending.
      const bool ended = read.status == ReadStatus::kClosed && !read.mid_packet;
      taken = ended ? Taken::kClientClosed : Taken::kClientBroken;
      break;
    }
    gathered.insert(gathered.end(), client.payload(), client.payload() + client.payload_size());
  } while (client.HasBufferedPacket() && gathered.size() < kReadChunk);
  if (!destination.Write(gathered.data(), gathered.size())) return Taken::kDestinationFailed;
  return taken;
}

class StreamPump {
 public:
  StreamPump(RelayClient& client, DestinationStream& destination, RelayWatch& watch)
      : client_(client), destination_(destination), watch_(watch) {}

  RelayEnd Run() {
    for (;;) {
      if (std::optional<RelayEnd> end = Step()) return *end;
    }
  }

 private:
  std::optional<RelayEnd> Step() {
    const std::size_t queued = client_.pending() + destination_.pending();
    if (!client_.SendSome()) return RelayEnd::kFailed;
    if (!destination_.Flush()) return RelayEnd::kDestinationReset;
    if (client_.pending() + destination_.pending() != queued) watch_.Touch();
    PassEndsOn();

    const bool destination_busy = destination_.pending() > 0;
    const bool want_client = client_open_ && !destination_busy;
    const bool want_destination = destination_open_ && client_.pending() == 0;
    if (want_client && client_.HasBufferedPacket()) {  // no wait needed
      return TakeFromClient();
    }
    if (!client_open_ && !destination_open_ && client_.pending() == 0 && !destination_busy) {
      return RelayEnd::kDestinationClosed;  // both ends passed on: everything was delivered
    }
    if (std::optional<RelayEnd> end = watch_.Check()) return *end;

    // The client's connection is always watched: the server's stop shuts it down, which
    // shows as a hang-up even when its data is not asked for.
    pollfd entries[2] = {
        {client_.fd(),
         static_cast<short>((want_client ? POLLIN : 0) | (client_.pending() > 0 ? POLLOUT : 0)), 0},
        // A destination that has ended is watched only while it has data to take: its
        // hang-up would otherwise wake every wait.
        {destination_open_ || destination_busy ? destination_.fd() : -1,
         static_cast<short>((want_destination ? POLLIN : 0) | (destination_busy ? POLLOUT : 0)),
         0}};
    int ready = ::poll(entries, 2, watch_.WaitMilliseconds());
    if (ready < 0) {
      if (errno == EINTR) return std::nullopt;
      return RelayEnd::kFailed;
    }
    if (ready == 0) {
      ReleaseIdleBuffers();
      return std::nullopt;
    }

    const short client_events = entries[0].revents;
    if (client_events & (POLLERR | POLLNVAL)) return RelayEnd::kFailed;
    if (want_client && (client_events & (POLLIN | POLLHUP))) {
      if (std::optional<RelayEnd> end = TakeFromClient()) return end;
    } else if (client_events & POLLHUP) {
      return RelayEnd::kClientClosed;
    }

    const short destination_events = entries[1].revents;
    if (destination_events & POLLNVAL) return RelayEnd::kFailed;
    if (want_destination && (destination_events & (POLLIN | POLLHUP | POLLERR))) {
      if (!buffer_) buffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(kReadChunk);
      long received = destination_.Read(buffer_.get(), kReadChunk);
      if (received > 0) {
        client_.QueueStream(buffer_.get(), static_cast<std::size_t>(received));
        watch_.Touch();
      } else if (received == 0) {
        destination_open_ = false;
      } else if (received != DestinationStream::kNothingYet) {
        return RelayEnd::kDestinationReset;
      }
    } else if (destination_events & POLLERR) {
      return RelayEnd::kDestinationReset;
    } else if ((destination_events & POLLHUP) && !destination_busy) {
      destination_open_ = false;
    }
    return std::nullopt;
  }

  std::optional<RelayEnd> TakeFromClient() {
    switch (TakeClientPackets(client_, destination_, gathered_)) {
      case Taken::kClientBroken:
        return RelayEnd::kFailed;
      case Taken::kDestinationFailed:
        return RelayEnd::kDestinationReset;
      case Taken::kClientClosed:
        client_open_ = false;
        break;
      case Taken::kSome:
        break;
    }
    watch_.Touch();
    return std::nullopt;
  }

  // Buffers are held only while data flows: a wait that ran its course found the relay idle.
  void ReleaseIdleBuffers() {
    client_.ReleaseIdleBuffers();
    buffer_.reset();
    std::vector<std::uint8_t>().swap(gathered_);  // scratch space of the last take
  }

  // Once everything a side sent has been passed on, the end of that side's sending travels
  // on to the other side, whose own direction goes on until it ends or falls silent.
  void PassEndsOn() {
    if (!client_open_ && !destination_shut_ && destination_.pending() == 0) {
      ::shutdown(destination_.fd(), SHUT_WR);
      destination_shut_ = true;
      watch_.HalfClosed();
    }
    if (!destination_open_ && client_open_ && !client_shut_ && client_.pending() == 0) {
      ::shutdown(client_.fd(), SHUT_WR);
      client_shut_ = true;
      watch_.HalfClosed();
    }
  }

  RelayClient& client_;
  DestinationStream& destination_;
  RelayWatch& watch_;
  std::unique_ptr<std::uint8_t[]> buffer_;  // destination data, while it flows
  std::vector<std::uint8_t> gathered_;
  bool client_open_ = true;        // the client may still send
  bool destination_open_ = true;   // the destination may still send
  bool destination_shut_ = false;  // the client's end was passed on to the destination
  bool client_shut_ = false;       // the destination's end was passed on to the client
};

}  // namespace

RelayEnd PumpStream(RelayClient& client, DestinationStream& destination, RelayWatch& watch) {
  return StreamPump(client, destination, watch).Run();
}

RelayClose RelayCloseFor(RelayEnd end) {
  switch (end) {
    case RelayEnd::kDestinationClosed:
      return RelayClose::kGracefully;
    case RelayEnd::kDestinationReset:
      return RelayClose::kReset;
    default:
      return RelayClose::kAtOnce;
  }
}

}  // namespace halyard
