/*
 * Takes one SOCKS5 CONNECT relay through admission, connecting, the reply and the relaying, in
 * that order. The account's place is held from admission on and given back before a refusal is
 * sent, so a client that tries again at once does not find it still taken. One watch spans
 * connecting and relaying, and the reason the relay ended decides how the client's connection is
 * closed.
 */
#include "server/relays/socks_connect_async.h"

#include <sys/socket.h>

#include "server/io/async_ops.h"
#include "server/relays/destination_connect_async.h"
#include "server/relays/relay_socks_codec.h"
#include "server/relays/socks_admission_async.h"
#include "server/relays/socks_reply_async.h"
#include "server/relays/stream_relay_async.h"

namespace halyard {

using asio::ip::tcp;

asio::awaitable<void> ServeSocksConnectAsync(const RelayContext& context, tcp::socket client,
                                             CommandBlock first, std::vector<std::uint8_t> request,
                                             AcceptedConnection accepted) {
  std::optional<AdmittedSocksRelay> admitted = co_await AdmitSocksRelay(
      context, client, kCommandSocksTcp, kSocksConnect, first, request, accepted);
  // Swapping with an empty vector frees the memory now; clear() would keep the capacity for as
  // long as the relay runs.
  std::vector<std::uint8_t>().swap(request);
  if (!admitted) co_return;
  RelayAdmission admission = std::move(admitted->admission);
  RelayTraffic& traffic = admission.slot->traffic();
  const RelaySettings& settings = context.settings;

  RelayWatch watch(context.sessions, admission.key, settings.timings);
  AsyncConnectedDestination connected = co_await ConnectDestinationAsync(
      admitted->destination, settings.allow_private, settings.timings.connect);
  // The time spent connecting must not count towards the idle limit.
  watch.Touch();
  if (!connected.socket.is_open()) {
    const std::uint8_t code = SocksReplyCodeFor(connected.error);
    admission.slot->GiveBack();  // before the refusal ends the connection
    co_await RefuseSocks(client, kCommandSocksTcp, code, &traffic, settings);
    co_return;
  }

  sockaddr_storage bound{};
  socklen_t bound_size = sizeof(bound);
  const sockaddr* bound_address = reinterpret_cast<const sockaddr*>(&bound);
  if (::getsockname(connected.socket.native_handle(), reinterpret_cast<sockaddr*>(&bound),
                    &bound_size) != 0) {
    // The destination is connected all the same, so the success reply goes out without an address.
    bound_address = nullptr;
  }
  const bool replied = co_await SendSocksReply(client, kCommandSocksTcp, kSocksSucceeded,
                                               bound_address, &traffic, settings.timings.idle);
  if (!replied) co_return;

  // The callback refers to the local `admission` and uses its slot, so it must not run once the
  // slot is reset below.
  watch.OnEndToClient([&admission] { admission.slot->GiveBack(); });
  StreamRelayAsync relay(client, connected.socket, kCommandSocksTcp, settings, watch, traffic);
  const RelayEnd end = co_await relay.Run();
  // Dropped before the client's closing is awaited, so that the slot is not held meanwhile.
  admission.slot.reset();
  asio::error_code ignored;
  connected.socket.close(ignored);
  co_await CloseRelayClient(client, RelayCloseFor(end), settings);
}

}  // namespace halyard
