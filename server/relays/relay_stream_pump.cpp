#include "server/relays/relay_stream_pump.h"

#include <poll.h>

#include <cerrno>
#include <cstdint>
#include <vector>

namespace halyard {

namespace {

// Destination data is read in large pieces: one receive, then one send of many packets.
constexpr std::size_t kReadChunk = 64 * 1024;

enum class Taken { kSome, kClientClosed, kFailed };

// Reads the client's next packet and every whole packet already buffered behind it, and
// hands their payloads to the destination in one send; a destination that has closed gets
// nothing (the packets are only read, so that the client is never left blocked).
Taken TakeClientPackets(RelayClient& client, DestinationStream& destination, bool destination_open,
                        std::vector<std::uint8_t>& gathered) {
  gathered.clear();
  Taken taken = Taken::kSome;
  do {
    ReadResult read = client.Read();
    if (!read.ok()) {
      taken = read.status == ReadStatus::kClosed ? Taken::kClientClosed : Taken::kFailed;
      break;
    }
    gathered.insert(gathered.end(), client.payload(), client.payload() + client.payload_size());
  } while (client.HasBufferedPacket() && gathered.size() < kReadChunk);
  if (destination_open && !destination.Write(gathered.data(), gathered.size())) {
    return Taken::kFailed;
  }
  return taken;
}

}  // namespace

RelayEnd PumpStream(RelayClient& client, DestinationStream& destination, RelayWatch& watch) {
  std::vector<std::uint8_t> buffer(kReadChunk);
  std::vector<std::uint8_t> gathered;
  gathered.reserve(kReadChunk + kRelayPacketLimit);
  bool client_open = true;
  bool destination_open = true;

  for (;;) {
    // What a closed destination did not take is dropped with it.
    const std::size_t to_destination = destination_open ? destination.pending() : 0;
    const std::size_t queued = client.pending() + to_destination;
    if (!client.SendSome() || (destination_open && !destination.Flush())) {
      return RelayEnd::kFailed;
    }
    if (client.pending() + (destination_open ? destination.pending() : 0) != queued) {
      watch.Touch();
    }

    const bool destination_busy = destination_open && destination.pending() > 0;
    const bool want_client = client_open && !destination_busy;
    const bool want_destination = destination_open && client_open && client.pending() == 0;
    if (want_client && client.HasBufferedPacket()) {  // no wait needed
      Taken taken = TakeClientPackets(client, destination, destination_open, gathered);
      if (taken == Taken::kFailed) return RelayEnd::kFailed;
      if (taken == Taken::kClientClosed) client_open = false;
      watch.Touch();
      continue;
    }
    if (!client_open && !destination_busy) return RelayEnd::kClientClosed;
    if (!destination_open && client.pending() == 0) return RelayEnd::kDestinationClosed;
    if (std::optional<RelayEnd> end = watch.Check()) return *end;

    // The client's connection is always watched: the server's stop shuts it down, which
    // shows as a hang-up even when its data is not asked for.
    pollfd entries[2] = {
        {client.fd(),
         static_cast<short>((want_client ? POLLIN : 0) | (client.pending() > 0 ? POLLOUT : 0)), 0},
        {destination_open ? destination.fd() : -1,
         static_cast<short>((want_destination ? POLLIN : 0) | (destination_busy ? POLLOUT : 0)),
         0}};
    int ready = ::poll(entries, 2, watch.WaitMilliseconds());
    if (ready < 0) {
      if (errno == EINTR) continue;
      return RelayEnd::kFailed;
    }
    if (ready == 0) continue;

    const short client_events = entries[0].revents;
    if (client_events & (POLLERR | POLLNVAL)) return RelayEnd::kFailed;
    if (want_client && (client_events & (POLLIN | POLLHUP))) {
      Taken taken = TakeClientPackets(client, destination, destination_open, gathered);
      if (taken == Taken::kFailed) return RelayEnd::kFailed;
      if (taken == Taken::kClientClosed) client_open = false;
      watch.Touch();
    } else if (client_events & POLLHUP) {
      return RelayEnd::kClientClosed;
    }

    const short destination_events = entries[1].revents;
    if (destination_events & POLLNVAL) return RelayEnd::kFailed;
    if (want_destination && (destination_events & (POLLIN | POLLHUP | POLLERR))) {
      long received = destination.Read(buffer.data(), buffer.size());
      if (received > 0) {
        client.QueueStream(buffer.data(), static_cast<std::size_t>(received));
        watch.Touch();
      } else if (received == 0) {
        destination_open = false;
      } else if (received != DestinationStream::kNothingYet) {
        return RelayEnd::kFailed;
      }
    } else if (destination_events & POLLERR) {
      return RelayEnd::kFailed;
    } else if (destination_events & POLLHUP) {
      destination_open = false;
    }
  }
}

}  // namespace halyard
