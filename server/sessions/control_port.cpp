/*
 * Reads a new connection's first packet under the open deadline and hands the connection to the
 * code that serves its command byte. A control connection borrows the socket and runs within this
 * coroutine, while a relay has the socket, the payload and the accepted record moved into it.
 * Where nothing takes the connection, the coroutine just returns, and the socket closes as it is
 * destroyed.
 */
#include "server/sessions/control_port.h"

#include <vector>

#include "server/io/async_packet_read.h"
#include "server/relays/http_relay_async.h"
#include "server/relays/relay_client.h"
#include "server/relays/socks_connect_async.h"
#include "server/relays/socks_udp_async.h"
#include "server/sessions/protocol_codes.h"

namespace halyard {

using asio::ip::tcp;

asio::awaitable<void> ServeControlPort(const ControlPortServices& services, tcp::socket socket,
                                       AcceptedConnection accepted) {
  const ControlContext& context = services.control;
  // Each receive takes just what the first packet lacks: a connection handed on reads on
  // from its second packet.
  PacketDecoder decoder(kFromClient, kRelayPacketLimit,
                        kRequestHeaderSize + kCommandBlockSize + kRelayPacketLimit);
  const auto deadline = OpenDeadline(context.settings, accepted.connected_at);
  const AsyncReadLimits limits{context.settings.timings.between_reads, deadline};
  AsyncPacketRead first = co_await ReadPacket(socket, decoder, /*whole_room=*/false, limits);
  if (!first.ok()) {
    // A client that hung up or broke off before the deadline is no limit hit, so the clock is
    // asked before reporting.
    if (IoClock::now() >= deadline && context.limit_log != nullptr) {
      context.limit_log->Report(LimitHit::kOpenDeadline, accepted.peer);
    }
    co_return;
  }
  const CommandBlock block = decoder.block();
  // Copied before the decoder is released, because the payload must outlive the decoder's buffer
  // and be movable into a relay.
  std::vector<std::uint8_t> payload(decoder.payload(), decoder.payload() + decoder.payload_size());
  decoder.Release();

  switch (block.command) {
    case kCommandControl:
      // The decoder allowed the larger relay limit, since the command was not yet known. A first
      // control packet of 2000 bytes passes there and is turned away here.
      if (block.length > kControlPacketLimit) co_return;
      {
        // Holds references to the socket and the accepted record, which both live in this
        // coroutine until the connection is done.
        ControlConnection connection(context, socket, accepted);
        co_await connection.Run(block, payload.data(), payload.size());
      }
      co_return;
    case kCommandSocksTcp:
      if (services.relays != nullptr) {
        asio::awaitable<void> relay = ServeSocksConnectAsync(
            *services.relays, std::move(socket), block, std::move(payload), std::move(accepted));
        co_await std::move(relay);
      }
      co_return;
    case kCommandSocksUdp:
      if (services.relays != nullptr) {
        asio::awaitable<void> relay = ServeSocksUdpAsync(*services.relays, std::move(socket), block,
                                                         std::move(payload), std::move(accepted));
        co_await std::move(relay);
      }
      co_return;
    case kCommandHttpRelay:
      if (services.relays != nullptr) {
        asio::awaitable<void> relay = ServeHttpRelayAsync(
            *services.relays, std::move(socket), block, std::move(payload), std::move(accepted));
        co_await std::move(relay);
      }
      co_return;
    default:
      co_return;
  }
}

}  // namespace halyard
