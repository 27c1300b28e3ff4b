#include "server/sessions/control_port.h"

#include <sys/socket.h>
#include <sys/time.h>

#include "server/relays/relay_client.h"
#include "server/sessions/protocol_codes.h"
#include "tunnel/packet_reader.h"

namespace halyard {

namespace {

// A send that finds the client's window shut stays blocked at most `limit`, so a client that
// never reads cannot hold a server thread.
void LimitSendTime(SharedSocket& socket, std::chrono::milliseconds limit) {
  timeval time{};
  time.tv_sec = static_cast<time_t>(limit.count() / 1000);
  time.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
  socket.WithFd(
      [&](int fd) { return ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &time, sizeof(time)); });
}

}  // namespace

void ServeControlPort(const ControlContext& context, SharedSocket& socket,
                      AcceptedConnection& accepted, const RelayContext* relays) {
  // Unbuffered: nothing behind the first packet is taken, so a relay can read on with a
  // reader of its own. The control connection reads on with this one; a control packet above
  // 1024 bytes has no meaning and closes the connection.
  PacketReader reader(kFromClient, kRelayPacketLimit, /*buffered=*/false);
  const ServerTimings& timings = context.settings.timings;
  LimitSendTime(socket, timings.send_wait);
  const auto deadline = OpenDeadline(context.settings, accepted.connected_at);
  ReadResult first =
      reader.Read(socket, ReadTimeouts{timings.idle, timings.between_reads, deadline});
  if (!first.ok()) {
    if (std::chrono::steady_clock::now() >= deadline && context.limit_log != nullptr) {
      context.limit_log->Report(LimitHit::kOpenDeadline, accepted.peer);
    }
    return;
  }

  switch (first.block.command) {
    case kCommandControl:
      if (first.block.length > kControlPacketLimit) return;
      ControlConnection(context, socket, reader, accepted).Run(first.block);
      return;
    case kCommandHttpRelay:
    case kCommandSocksTcp:
    case kCommandSocksUdp:
      if (relays != nullptr) {
        ServeRelay(*relays, socket, first.block, reader.payload(), reader.payload_size(), accepted);
      }
      return;
    default:
      return;
  }
}

}  // namespace halyard
