#include "server/relays/socks_connect_async.h"

#include <sys/socket.h>

#include "server/io/async_ops.h"
#include "server/relays/destination_connect_async.h"
#include "server/relays/relay_socks_codec.h"
#include "server/relays/relay_socks_request.h"
#include "server/relays/relay_stream_pump.h"
#include "server/relays/stream_relay_async.h"
#include "tunnel/packet_writer.h"

namespace halyard {

namespace {

using asio::ip::tcp;

// Sends the reply in one packet; false when the client did not take it in `limit`.
asio::awaitable<bool> SendReply(tcp::socket& client, std::uint8_t code, const sockaddr* bound,
                                RelayTraffic* traffic, std::chrono::milliseconds limit) {
  const auto reply = SocksReply(code, bound);
  PacketWriter writer(/*from_client=*/false);
  CommandBlock block;
  block.command = kCommandSocksTcp;
  writer.Append(block, reply.data(), reply.size());
  if (traffic != nullptr) traffic->AddToClient(reply.size());
  const IoClock::time_point until = IoClock::now() + limit;
  const bool sent = co_await SendAll(client, writer.bytes(), until);
  co_return sent;
}

asio::awaitable<void> Refuse(tcp::socket& client, std::uint8_t code, RelayTraffic* traffic,
                             const RelaySettings& settings) {
  const bool sent = co_await SendReply(client, code, nullptr, traffic, settings.close_grace);
  if (sent) co_await LingerAndClose(client, settings.close_grace);
}

}  // namespace

asio::awaitable<void> ServeSocksConnectAsync(const RelayContext& context, tcp::socket client,
                                             CommandBlock first, std::vector<std::uint8_t> request,
                                             AcceptedConnection accepted) {
  RelayAdmission admission = AdmitRelay(context, first, accepted);
  if (!admission.live) co_return;
  const RelaySettings& settings = context.settings;
  if (!admission.slot) {
    co_await Refuse(client, kSocksNoRelayLeft, nullptr, settings);
    co_return;
  }
  RelayTraffic& traffic = admission.slot->traffic();

  SocksRequestCheck check = CheckSocksRequest(request.data(), request.size(), kSocksConnect);
  std::vector<std::uint8_t>().swap(request);
  if (check.reply != kSocksSucceeded) {
    co_await Refuse(client, check.reply, &traffic, settings);
    co_return;
  }

  RelayWatch watch(context.sessions, admission.key, settings.timings);
  AsyncConnectedDestination connected = co_await ConnectDestinationAsync(
      check.destination, settings.allow_private, settings.timings.connect);
  watch.Touch();
  if (!connected.socket.is_open()) {
    const std::uint8_t code = SocksReplyCodeFor(connected.error);
    co_await Refuse(client, code, &traffic, settings);
    co_return;
  }

  sockaddr_storage bound{};
  socklen_t bound_size = sizeof(bound);
  const sockaddr* bound_address = reinterpret_cast<const sockaddr*>(&bound);
  if (::getsockname(connected.socket.native_handle(), reinterpret_cast<sockaddr*>(&bound),
                    &bound_size) != 0) {
    bound_address = nullptr;
  }
  const bool replied =
      co_await SendReply(client, kSocksSucceeded, bound_address, &traffic, settings.timings.idle);
  if (!replied) co_return;

  StreamRelayAsync relay(client, connected.socket, kCommandSocksTcp, settings, watch, traffic);
  const RelayEnd end = co_await relay.Run();
  admission.slot.reset();
  asio::error_code ignored;
  connected.socket.close(ignored);
  switch (RelayCloseFor(end)) {
    case RelayClose::kGracefully:
      co_await LingerAndClose(client, settings.close_grace);
      break;
    case RelayClose::kReset:
      ResetAndClose(client);
      break;
    case RelayClose::kAtOnce:
      break;
  }
}

}  // namespace halyard
