#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "server/accepted_connection.h"
#include "server/limit_log.h"
#include "server/relays/relay_settings.h"
#include "server/sessions/session_table.h"
#include "tunnel/envelope.h"

namespace halyard {

// What relay connections share: the server's sessions, the relay settings and where limit
// hits are reported (nowhere when null).
struct RelayContext {
  SessionTable& sessions;
  RelaySettings settings;
  LimitLog* limit_log = nullptr;
};

// Whether a relay's opening packet names a live session, and its place in the account's
// max_connections. An opening that names no live session is logged (the connection is to be
// closed without an answer); one beyond the limit is logged too (and is to be refused). The
// connection's pending ticket is released once the packet names a live session.
struct RelayAdmission {
  bool live = false;
  SessionKey key;
  std::optional<SessionTable::RelaySlot> slot;  // none: no relay left for the account
};
RelayAdmission AdmitRelay(const RelayContext& context, const CommandBlock& first,
                          AcceptedConnection& accepted);

}  // namespace halyard
