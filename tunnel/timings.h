#pragma once

#include <chrono>

namespace halyard {

using std::chrono::milliseconds;

// Every time-out and pause of the client. The defaults are the client's real ones; tests shorten
// them with SetTimings() before they start any thread that reads them.
struct Timings {
  milliseconds login_delay{2300};         // pause before a login connects
  milliseconds control_wait{120'000};     // next server packet / writable, control connection
  milliseconds between_reads{15'000};     // between the partial reads of one packet
  milliseconds heartbeat_period{30'000};  // the heartbeat timer
  milliseconds logout_delay{1000};        // pause before the logout is sent
  milliseconds list_delay{2000};          // pause before the server list download connects
  milliseconds list_wait{70'000};         // server list answer
  milliseconds relay_wait{70'000};        // a relay's next data
  milliseconds relay_send_wait{15'000};   // writable, before each send on a relay
  milliseconds half_close_wait{70'000};   // a relay's next data once one side has ended
  // When a relay's server connection ends, how long the control connection is watched for
  // the same service's end: a crashed service closes both at nearly the same moment.
  milliseconds session_end_poll{100};
  milliseconds http_head_wait{30'000};    // the HTTP port: the first request head, from the connect
  milliseconds relay_place_wait{70'000};  // a place in the account's count, before a relay opens
  milliseconds reconnect_period{9000};    // the reconnect timer
  milliseconds blink_period{400};         // the tray icon's blink
  milliseconds exit_delay{1000};          // after the logout at exit
  // A control connection whose path went silently dead (a suspended laptop, a changed network)
  // ends after about this long instead of after the control wait (TCP keepalive and
  // TCP_USER_TIMEOUT).
  milliseconds dead_path_limit{30'000};
  // The answer to the heartbeat sent at once after a resume or a network change: long enough
  // for a slow mobile link's round trip, short enough that the user hardly waits.
  milliseconds check_wait{4000};
  // Quiet time after the last address or route change before the session is checked: one
  // change of network sends a burst of messages.
  milliseconds network_settle{1000};
  // How often the clocks are compared for a suspend, and the lag between them that counts as
  // one.
  milliseconds resume_poll{2000};
  milliseconds resume_jump{3000};
  // A routing decision's local lookup of a name, for an IP rule.
  milliseconds route_lookup_wait{2000};
};

Timings CurrentTimings();
void SetTimings(const Timings& timings);

}  // namespace halyard
