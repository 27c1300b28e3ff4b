#include "server/relays/relay_connection.h"

#include <optional>
#include <vector>

#include "platform/socket.h"
#include "server/http/http_message.h"
#include "server/relays/lingering_close.h"
#include "server/relays/relay_client.h"
#include "server/relays/relay_http.h"
#include "server/relays/relay_socks_codec.h"
#include "server/relays/relay_socks_request.h"
#include "server/relays/relay_watch.h"
#include "server/service_log.h"

namespace halyard {

namespace {

RelayClose RefuseNoRelayLeft(RelayClient& client, const RelaySettings& settings) {
  client.QueueStream(HttpErrorResponse(503));
  client.Drain(settings.close_grace);
  return RelayClose::kGracefully;
}

}  // namespace

RelayAdmission AdmitRelay(const RelayContext& context, const CommandBlock& first,
                          AcceptedConnection& accepted) {
  RelayAdmission admission;
  admission.key = SessionKey{first.session_id, first.session_cookie};
  if (!context.sessions.IsLive(admission.key.id, admission.key.cookie)) {
    ServerLog().LimitHit("relay without a live session", accepted.peer);
    return admission;
  }
  admission.live = true;
  accepted.pending.Release();
  admission.slot = context.sessions.AcquireRelay(admission.key.id, admission.key.cookie);
  if (!admission.slot) {
    ServerLog().LimitHit("relays at the account's max_connections", accepted.peer,
                         context.sessions.AccountOf(admission.key.id));
  }
  return admission;
}

void ServeRelay(const RelayContext& context, SharedSocket& socket, const CommandBlock& first,
                const std::uint8_t* payload, std::size_t size, AcceptedConnection& accepted) {
  RelayAdmission admission = AdmitRelay(context, first, accepted);
  if (!admission.live) return;
  const SessionKey& key = admission.key;
  std::optional<SessionTable::RelaySlot>& slot = admission.slot;
  const RelaySettings& settings = context.settings;

  // The descriptor is held for the whole relay, so it stays valid however long the relay
  // runs; the server's stop shuts it down first, which every wait of the relay notices.
  RelayClose close = socket.WithFd([&](int fd) {
    if (fd < 0) return RelayClose::kAtOnce;
    RelayClient client(fd, first.command, settings.between_reads);
    if (!slot) return RefuseNoRelayLeft(client, settings);
    client.CountInto(slot->traffic());
    RelayWatch watch(context.sessions, key, settings.timings);
    return RunHttpProxy(client, watch, settings, payload, size, [&] {
      if (context.limit_log != nullptr) {
        context.limit_log->Report(LimitHit::kHttpHeadDeadline, accepted.peer);
      }
    });
  });
  slot.reset();
  if (close == RelayClose::kGracefully) LingeringClose(socket, settings.close_grace);
  if (close == RelayClose::kReset)
    socket.WithFd([](int fd) {
      if (fd >= 0) AbortConnection(fd);
    });
}

}  // namespace halyard
