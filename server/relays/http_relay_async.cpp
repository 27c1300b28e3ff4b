#include "server/relays/http_relay_async.h"

#include <string>

#include "http/http_message.h"
#include "server/io/async_ops.h"
#include "server/relays/relay_client.h"
#include "server/relays/relay_http.h"
#include "server/relays/relay_watch.h"
#include "server/relays/stream_relay_async.h"
#include "tunnel/relay_limit.h"

namespace halyard {

using asio::ip::tcp;

namespace {

// The 503 of a relay beyond the account's limit, with the field that tells the client it is
// ours (an origin's 503 has none) so that it waits for a place and opens the relay again.
std::string RelayLimitResponse() {
  std::string response = HttpErrorResponse(503);
  response.insert(response.find("\r\n") + 2,
                  std::string(kRelayLimitHeader) + ": max_connections\r\n");
  return response;
}

}  // namespace

asio::awaitable<void> ServeHttpRelayAsync(const RelayContext& context, tcp::socket client,
                                          CommandBlock first, std::vector<std::uint8_t> payload,
                                          AcceptedConnection accepted) {
  RelayAdmission admission = AdmitRelay(context, first, accepted);
  if (!admission.live) co_return;
  const RelaySettings& settings = context.settings;
  RelayClient relay_client(client.native_handle(), first.command, settings.between_reads);

  if (!admission.slot) {
    relay_client.QueueStream(RelayLimitResponse());
    const std::span<const std::uint8_t> refusal = relay_client.queued();
    const IoClock::time_point until = IoClock::now() + settings.close_grace;
    const bool sent = co_await SendAll(client, refusal, until);
    (void)sent;  // what did not go out in time is cut off by the close
    co_await LingerAndClose(client, settings.close_grace);
    co_return;
  }
  RelayTraffic& traffic = admission.slot->traffic();
  relay_client.CountInto(traffic);
  RelayWatch watch(context.sessions, admission.key, settings.timings);
  const auto on_slow_head = [&context, &accepted] {
    if (context.limit_log != nullptr) {
      context.limit_log->Report(LimitHit::kHttpHeadDeadline, accepted.peer);
    }
  };
  const std::function<void()> slow_head = on_slow_head;
  const std::uint8_t* const initial = payload.data();
  const std::size_t initial_size = payload.size();
  const RelayClose close = co_await RunHttpProxy(client, relay_client, watch, settings, traffic,
                                                 initial, initial_size, slow_head);
  admission.slot.reset();
  co_await CloseRelayClient(client, close, settings);
}

}  // namespace halyard
