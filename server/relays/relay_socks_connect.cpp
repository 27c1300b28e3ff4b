/*
 * Serves a SOCKS5 CONNECT: checks the request, connects to its destination, queues the reply and
 * then pumps bytes both ways until the relay ends. A refused request or failed connection is
 * answered with its code and closed.
 */
#include <sys/socket.h>

#include "server/relays/destination_connect.h"
#include "server/relays/destination_stream.h"
#include "server/relays/relay_socks.h"
#include "server/relays/relay_socks_codec.h"
#include "server/relays/relay_socks_request.h"
#include "server/relays/relay_stream_pump.h"

namespace halyard {

RelayClose RunSocksConnect(RelayClient& client, RelayWatch& watch, const RelaySettings& settings,
                           const std::uint8_t* request, std::size_t size) {
  SocksRequestCheck check = CheckSocksRequest(request, size, kSocksConnect);
  if (check.reply != kSocksSucceeded) return AnswerAndClose(client, check.reply, settings);

  ConnectedDestination connected = ConnectDestination(check.destination, settings.allow_private,
                                                      settings.timings.connect, client.fd());
  // Connecting can take up to its whole time-out, which should not count as idle time.
  watch.Touch();
  if (connected.error == DestinationError::kStopped) return RelayClose::kAtOnce;
  if (!connected.socket) {
    return AnswerAndClose(client, SocksReplyCodeFor(connected.error), settings);
  }

  sockaddr_storage bound{};
  socklen_t bound_size = sizeof(bound);
  const sockaddr* bound_address = reinterpret_cast<const sockaddr*>(&bound);
  // Must come before the socket is moved into the stream. On failure the success reply still goes
  // out, with zeros for the address.
  if (::getsockname(connected.socket.fd(), reinterpret_cast<sockaddr*>(&bound), &bound_size) != 0) {
    bound_address = nullptr;
  }
  auto reply = SocksReply(kSocksSucceeded, bound_address);
  // Queued before pumping starts, so the reply precedes the destination's first bytes.
  client.QueuePacket(reply.data(), reply.size());

  DestinationStream destination(std::move(connected.socket));
  RelayEnd end = PumpStream(client, destination, watch);
  return RelayCloseFor(end);
}

}  // namespace halyard
