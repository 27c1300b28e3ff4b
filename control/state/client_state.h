#pragma once

#include <string_view>
#include <vector>

namespace halyard {

// The life of the client as service control sees it. Which state follows which, and what a
// change asks to be done, is written in one place: NextState.
enum class ClientState {
  kAtRest,         // nothing runs and no stop was asked for (the start, a refused login, a
                   // session lost without reconnection)
  kLoggingIn,      // a start's login is under way
  kLoggedIn,       // the session runs and the listeners serve
  kReconnectWait,  // the session was lost; the reconnect timer tries again
  kReconnecting,   // a login of the reconnection is under way (no message boxes)
  kLoggingOut,     // a stop, or listeners that could not start, asked the session to log out
  kStopped,        // stopped at the user's request
  // A stop during a login: the login's result is still to come and changes nothing.
  kLoginCancelled,  // the session cancelled it and is idle when the result comes
  kLoginStopping,   // it came through before the stop: its logout ends it
  kStartWaiting,    // a start came while a cancelled login winds down; it begins with its result
  kExiting,         // the exit delay runs
  kExitingLoginPending,  // the same, with a stopped login's result still to come
};

enum class ClientInput {
  kStart,             // a start whose checks passed
  kStop,              // the stop button, the tray's stop
  kExit,              // the exit command's stop: the close that follows logs out
  kLoginCancelled,    // the session cancelled the stopped login (or was idle already)
  kLoginCameThrough,  // the stopped login came through: it must be logged out
  kLoginAccepted,     // the login result: logged in
  kLoginRefused,      // the login result: anything else
  kListenersUp,       // both listeners serve the accepted login
  kListenersFailed,
  kSessionLost,
  kLoggedOut,
  kReconnectTick,  // the reconnect timer, a path change or a check's loss asks for an attempt
  kPathChanged,    // the machine resumed or changed its network
  kClose,          // a close request: the client ends when a stop was asked for
};

// What the input's circumstances were, as far as the choice depends on them.
struct InputFacts {
  bool session_idle = true;
  bool auto_conn = false;          // a lost session is logged in again
  bool reconnect_at_once = false;  // the lost session was ended by a check, or the path changed
  bool update_advised = false;     // the accepted login advises an update of the client
};

// What a change asks service control to do, in this order.
enum class ClientEffect {
  kStopTimers,    // the reconnect and blink timers
  kRestoreProxy,  // the desktop's own proxy settings back
  kApplyProxy,    // the desktop's proxy settings pointed at the local ports
  kStartBlink,
  kStartReconnectTimer,
  kCancelLogin,     // then tells the outcome: kLoginCancelled or kLoginCameThrough
  kBeginLogin,      // Start the session (a session that cannot start fails the login)
  kStartListeners,  // then tells the outcome: kListenersUp or kListenersFailed
  kStopListeners,
  kLogout,
  kCheckSession,
  kReconnectNow,  // feeds kReconnectTick
  kShowStarting,  // status "starting", stop enabled
  kShowStopping,
  kShowRunning,
  kShowStopped,
  kShowDropped,  // the lost session's status, start enabled, the stopped tray
  // The outage: a lost session that reconnection logs in again.
  kLogDrop,                // the run-log line of the loss, with its time
  kBeginOutage,            // the outage's clock and attempt count start
  kCountAttempt,           // an attempt of the reconnection begins
  kShowReconnectWait,      // the next attempt's number and time, start and stop enabled, the
                           // reconnecting tray
  kShowReconnecting,       // the attempt under way, stop enabled
  kLogFailedAttempt,       // the run-log line of a failed attempt, with its time
  kLogReconnectCancelled,  // a stop ended the reconnection
  kLogReturn,              // the session is back: the outage's length
  kLogRefusal,             // the run-log line of a login that failed
  kLogListenersFailed,
  kBoxRefusal,  // the message box of a login result
  kBoxListenersFailed,
  kBoxUpdateAdvice,  // the accepted login's advice to update
  kStartExitTimer,
};

struct ClientStep {
  ClientState state;
  std::vector<ClientEffect> effects;
};

// The one transition table: a pure function.
ClientStep NextState(ClientState state, ClientInput input, const InputFacts& facts = {});

bool StopRequested(ClientState state);
bool LoginInProgress(ClientState state);
bool ReconnectPending(ClientState state);
bool StoppedLoginPending(ClientState state);

std::string_view StateName(ClientState state);
std::string_view InputName(ClientInput input);

}  // namespace halyard
