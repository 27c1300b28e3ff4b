/*
 * Decides in two stages whether a SOCKS5 relay may go on: first its session and the account's
 * relay place, then the request itself. A relay that is not live gets no SOCKS reply here, while
 * the other failures are answered before the empty result is returned.
 */
#include "server/relays/socks_admission_async.h"

#include "server/relays/relay_socks_codec.h"
#include "server/relays/relay_socks_request.h"
#include "server/relays/socks_reply_async.h"

namespace halyard {

asio::awaitable<std::optional<AdmittedSocksRelay>> AdmitSocksRelay(
    const RelayContext& context, asio::ip::tcp::socket& client, std::uint8_t command,
    std::uint8_t socks_command, const CommandBlock& first, const std::vector<std::uint8_t>& request,
    AcceptedConnection& accepted) {
  RelayAdmission admission = AdmitRelay(context, first, accepted);
  if (!admission.live) co_return std::nullopt;
  if (!admission.slot) {
    // Without a slot there is no traffic record to count the refusal into.
    co_await RefuseSocks(client, command, kSocksNoRelayLeft, nullptr, context.settings);
    co_return std::nullopt;
  }
  const SocksRequestCheck check = CheckSocksRequest(request.data(), request.size(), socks_command);
  if (check.reply != kSocksSucceeded) {
    // Fetched first, because the refusal is still counted after the place is given back.
    RelayTraffic& traffic = admission.slot->traffic();
    admission.slot->GiveBack();  // before the refusal ends the connection
    co_await RefuseSocks(client, command, check.reply, &traffic, context.settings);
    co_return std::nullopt;
  }
  // The place moves out with the result, so the caller holds it from here on.
  co_return AdmittedSocksRelay{std::move(admission), check.destination};
}

}  // namespace halyard
