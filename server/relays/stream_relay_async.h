#pragma once

#include <optional>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "server/io/async_ops.h"
#include "server/relays/relay_client.h"
#include "server/relays/relay_settings.h"
#include "server/relays/relay_watch.h"
#include "server/sessions/relay_traffic.h"
#include "tunnel/envelope.h"
#include "tunnel/packet_decoder.h"

namespace halyard {

// The event loop's stream relay: the payloads of the client's packets go to the destination,
// and what the destination sends goes to the client in packets of at most 4096 bytes. Each
// direction reads only once the other side has taken what it read before. A side's end (the
// client's between packets) is passed on once everything it sent was delivered, and the
// other direction goes on until it ends too or stays silent for the half-close time; the
// watch ends the relay when nothing moved for the idle time or its session ended.
//
// Buffers are held only while data flows: the destination's data is received into a buffer
// of the thread and leaves it as packets at once; the client's packet buffer is handed back
// whenever no packet is in part.
class StreamRelayAsync {
 public:
  StreamRelayAsync(asio::ip::tcp::socket& client, asio::ip::tcp::socket& destination,
                   std::uint8_t command, const RelaySettings& settings, RelayWatch& watch,
                   RelayTraffic& traffic);
  // Reads on from `decoder`, which may hold client packets received before.
  StreamRelayAsync(asio::ip::tcp::socket& client, asio::ip::tcp::socket& destination,
                   std::uint8_t command, const RelaySettings& settings, RelayWatch& watch,
                   RelayTraffic& traffic, PacketDecoder decoder);

  // kDestinationClosed when both sides ended and everything was delivered.
  asio::awaitable<RelayEnd> Run();

 private:
  asio::awaitable<void> ClientToDestination();
  asio::awaitable<void> DestinationToClient();
  asio::awaitable<void> Watch();
  void End(RelayEnd end);

  asio::ip::tcp::socket& client_;
  asio::ip::tcp::socket& destination_;
  CommandBlock block_;
  const RelaySettings& settings_;
  RelayWatch& watch_;
  RelayTraffic& traffic_;
  PacketDecoder decoder_;
  bool client_open_ = true;  // the client may still send
  std::optional<RelayEnd> end_;
  LoopShare share_;  // both directions run on one thread
};

// How a stream relay's client connection is ended after it.
RelayClose RelayCloseFor(RelayEnd end);

// Ends a relay's client connection as `close` asks (a graceful close waits up to close_grace).
asio::awaitable<void> CloseRelayClient(asio::ip::tcp::socket& client, RelayClose close,
                                       const RelaySettings& settings);

}  // namespace halyard
