/*
 * Admits a relay in two steps: its session must be live, then it asks for a relay place. The
 * result's live and slot fields let the caller tell the two refusals apart.
 */
#include "server/relays/relay_connection.h"

#include "server/service_log.h"

namespace halyard {

RelayAdmission AdmitRelay(const RelayContext& context, const CommandBlock& first,
                          AcceptedConnection& accepted) {
  RelayAdmission admission;
  admission.key = SessionKey{first.session_id, first.session_cookie};
  if (!context.sessions.IsLive(admission.key.id, admission.key.cookie)) {
    ServerLog().LimitHit("relay without a live session", accepted.peer);
    return admission;
  }
  admission.live = true;
  // Comes before the slot request, so a relay refused at the limit releases its ticket too.
  accepted.pending.Release();
  admission.slot = context.sessions.AcquireRelay(admission.key.id, admission.key.cookie);
  if (!admission.slot) {
    ServerLog().LimitHit("relays at the account's max_connections", accepted.peer,
                         context.sessions.AccountOf(admission.key.id));
  }
  return admission;
}

}  // namespace halyard
