#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "server/accepted_connection.h"
#include "server/limit_log.h"
#include "server/relays/relay_settings.h"
#include "server/sessions/session_table.h"
#include "tunnel/envelope.h"
#include "tunnel/shared_socket.h"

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

// Serves one HTTP relay connection on the calling thread, from its opening packet
// (`first`, with `payload`) to its end. The packet must carry the session_id and session_cookie of
// a live session, else the connection is closed at once. A relay beyond the account's
// max_connections is answered with HTTP 503 and closed. The relay holds
// its place in the account's max_connections while it runs and ends with its session. The caller
// closes the socket; the server's stop shuts it down, which ends the relay. The connection's
// pending ticket is released once the packet names a live session: the relay is open.
void ServeRelay(const RelayContext& context, SharedSocket& socket, const CommandBlock& first,
                const std::uint8_t* payload, std::size_t size, AcceptedConnection& accepted);

}  // namespace halyard
