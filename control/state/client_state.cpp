#include "control/state/client_state.h"

namespace halyard {

namespace {

using S = ClientState;
using I = ClientInput;
using E = ClientEffect;

ClientStep Stay(ClientState state) { return {state, {}}; }

ClientStep OnStart(ClientState state) {
  switch (state) {
    case S::kAtRest:
    case S::kStopped:
    case S::kLoggingOut:  // its session is idle already: the logged-out report is on its way
    case S::kLoggedIn:    // the same, for the lost session's report
      return {S::kLoggingIn, {E::kShowStarting, E::kStartBlink, E::kBeginLogin}};
    case S::kReconnectWait:  // tries at once; the reconnect ticks go on after a failure
      return {S::kReconnecting,
              {E::kCountAttempt, E::kShowReconnecting, E::kStartBlink, E::kBeginLogin}};
    case S::kLoginCancelled:  // the session is idle by the time the stopped login reports
    case S::kLoginStopping:
      return {S::kStartWaiting, {E::kShowStarting, E::kStartBlink}};
    default:  // a session at work refuses the start before it gets here
      return Stay(state);
  }
}

// The stop button's stop, or the exit's (`exit`: no logout here, the close that follows logs
// out).
ClientStep OnStop(ClientState state, const InputFacts& facts, bool exit) {
  std::vector<ClientEffect> effects{E::kStopTimers, E::kRestoreProxy};
  switch (state) {
    case S::kExiting:
    case S::kExitingLoginPending:
      return Stay(state);
    case S::kReconnecting:
      if (!exit) effects.push_back(E::kLogReconnectCancelled);
      effects.push_back(E::kCancelLogin);
      return {S::kLoginCancelled, effects};
    case S::kLoggingIn:
      effects.push_back(E::kCancelLogin);
      return {S::kLoginCancelled, effects};
    case S::kReconnectWait:
      // No login is under way to report the end: the stop shows it.
      if (!exit) effects.insert(effects.end(), {E::kLogReconnectCancelled, E::kShowStopped});
      break;
    case S::kStartWaiting:  // that start never began; the stopped login still winds down
      effects.push_back(E::kShowStopped);
      return {S::kLoginCancelled, effects};
    default:
      break;
  }
  const bool login_pending = state == S::kLoginCancelled || state == S::kLoginStopping;
  if (exit || facts.session_idle) return {login_pending ? state : S::kStopped, effects};
  effects.insert(effects.end(), {E::kShowStopping, E::kLogout});
  return {login_pending ? state : S::kLoggingOut, effects};
}

ClientStep OnLoginResult(ClientState state, bool accepted) {
  switch (state) {
    case S::kLoginCancelled:  // a stopped login's result changes nothing
      return Stay(S::kStopped);
    case S::kLoginStopping:
      return Stay(S::kLoggingOut);
    case S::kStartWaiting:
      return {S::kLoggingIn, {E::kBeginLogin}};
    case S::kExitingLoginPending:
      return Stay(S::kExiting);
    case S::kLoggingIn:
    case S::kReconnecting:
      if (accepted) return {state, {E::kStartListeners}};
      // The next attempt is a whole period away from this failure, not from the last tick.
      if (state == S::kReconnecting) {
        return {S::kReconnectWait,
                {E::kLogFailedAttempt, E::kStartReconnectTimer, E::kShowReconnectWait}};
      }
      return {S::kAtRest, {E::kStopTimers, E::kLogRefusal, E::kBoxRefusal, E::kShowStopped}};
    default:
      return Stay(state);
  }
}

ClientStep OnListeners(ClientState state, bool up, const InputFacts& facts) {
  if (state != S::kLoggingIn && state != S::kReconnecting) return Stay(state);
  const bool boxes = state == S::kLoggingIn;
  if (up) {
    std::vector<ClientEffect> effects{E::kApplyProxy};
    if (boxes && facts.update_advised) effects.push_back(E::kBoxUpdateAdvice);
    effects.insert(effects.end(), {E::kStopTimers, E::kShowRunning});
    if (state == S::kReconnecting) effects.push_back(E::kLogReturn);
    return {S::kLoggedIn, effects};
  }
  // A listener that failed after an accepted login is reported as such, also when the login's
  // own text was the update advice.
  std::vector<ClientEffect> effects{E::kStopListeners, E::kLogout, E::kLogListenersFailed};
  if (boxes) effects.push_back(E::kBoxListenersFailed);
  effects.push_back(E::kShowStopped);
  return {S::kLoggingOut, effects};
}

ClientStep OnSessionLost(ClientState state, const InputFacts& facts) {
  // After a stop, or from a session before the login now under way: nothing to show.
  if (StopRequested(state) || LoginInProgress(state)) return Stay(state);
  if (!facts.auto_conn) return {S::kAtRest, {E::kLogDrop, E::kShowDropped, E::kRestoreProxy}};
  // While a new login is pending the desktop stays pointed at the ports, so that programs do
  // not go direct between the attempts. The lost session's status shows first (a front end
  // that prints each status keeps it), then the wait for the first attempt.
  std::vector<ClientEffect> effects{E::kLogDrop,    E::kShowDropped,         E::kBeginOutage,
                                    E::kStartBlink, E::kStartReconnectTimer, E::kShowReconnectWait};
  // A session that a resume or a network change broke is not a server that needs a rest.
  if (facts.reconnect_at_once) effects.push_back(E::kReconnectNow);
  return {S::kReconnectWait, effects};
}

ClientStep OnReconnectTick(ClientState state, const InputFacts& facts) {
  if (state != S::kReconnectWait || !facts.auto_conn || !facts.session_idle) return Stay(state);
  // The attempt reuses the account and server last configured.
  return {S::kReconnecting, {E::kCountAttempt, E::kShowReconnecting, E::kBeginLogin}};
}

ClientStep OnPathChanged(ClientState state, const InputFacts& facts) {
  if (StopRequested(state) || LoginInProgress(state)) return Stay(state);
  if (state == S::kReconnectWait) return {state, {E::kReconnectNow}};
  if (!facts.session_idle) return {state, {E::kCheckSession}};
  return Stay(state);
}

ClientStep OnClose(ClientState state, const InputFacts& facts) {
  if (!StopRequested(state) || state == S::kExiting || state == S::kExitingLoginPending) {
    return Stay(state);
  }
  std::vector<ClientEffect> effects;
  if (!facts.session_idle) effects.push_back(E::kLogout);
  effects.push_back(E::kStartExitTimer);
  return {StoppedLoginPending(state) ? S::kExitingLoginPending : S::kExiting, effects};
}

}  // namespace

ClientStep NextState(ClientState state, ClientInput input, const InputFacts& facts) {
  switch (input) {
    case I::kStart:
      return OnStart(state);
    case I::kStop:
      return OnStop(state, facts, false);
    case I::kExit:
      return OnStop(state, facts, true);
    case I::kLoginCancelled:
      return state == S::kLoginCancelled ? ClientStep{state, {E::kShowStopped}} : Stay(state);
    case I::kLoginCameThrough:
      if (state != S::kLoginCancelled) return Stay(state);
      return {S::kLoginStopping, {E::kShowStopping, E::kLogout}};
    case I::kLoginAccepted:
      return OnLoginResult(state, true);
    case I::kLoginRefused:
      return OnLoginResult(state, false);
    case I::kListenersUp:
      return OnListeners(state, true, facts);
    case I::kListenersFailed:
      return OnListeners(state, false, facts);
    case I::kSessionLost:
      return OnSessionLost(state, facts);
    case I::kLoggedOut:
      // A logout that ends after a new login began (or came through) leaves its display alone.
      if (LoginInProgress(state) || state == S::kLoggedIn) return Stay(state);
      if (state == S::kLoggingOut) return {S::kStopped, {E::kShowStopped}};
      if (state == S::kLoginStopping) return {S::kLoginCancelled, {E::kShowStopped}};
      return {state, {E::kShowStopped}};
    case I::kReconnectTick:
      return OnReconnectTick(state, facts);
    case I::kPathChanged:
      return OnPathChanged(state, facts);
    case I::kClose:
      return OnClose(state, facts);
  }
  return Stay(state);
}

bool StopRequested(ClientState state) {
  switch (state) {
    case S::kStopped:
    case S::kLoggingOut:
    case S::kLoginCancelled:
    case S::kLoginStopping:
    case S::kExiting:
    case S::kExitingLoginPending:
      return true;
    default:
      return false;
  }
}

bool LoginInProgress(ClientState state) {
  return state == S::kLoggingIn || state == S::kReconnecting || state == S::kStartWaiting;
}

bool ReconnectPending(ClientState state) {
  return state == S::kReconnectWait || state == S::kReconnecting;
}

bool StoppedLoginPending(ClientState state) {
  return state == S::kLoginCancelled || state == S::kLoginStopping || state == S::kStartWaiting ||
         state == S::kExitingLoginPending;
}

std::string_view StateName(ClientState state) {
  switch (state) {
    case S::kAtRest:
      return "at rest";
    case S::kLoggingIn:
      return "logging in";
    case S::kLoggedIn:
      return "logged in";
    case S::kReconnectWait:
      return "reconnect wait";
    case S::kReconnecting:
      return "reconnecting";
    case S::kLoggingOut:
      return "logging out";
    case S::kStopped:
      return "stopped";
    case S::kLoginCancelled:
      return "login cancelled";
    case S::kLoginStopping:
      return "login stopping";
    case S::kStartWaiting:
      return "start waiting";
    case S::kExiting:
      return "exiting";
    case S::kExitingLoginPending:
      return "exiting, login pending";
  }
  return "?";
}

std::string_view InputName(ClientInput input) {
  switch (input) {
    case I::kStart:
      return "start";
    case I::kStop:
      return "stop";
    case I::kExit:
      return "exit";
    case I::kLoginCancelled:
      return "login cancelled";
    case I::kLoginCameThrough:
      return "login came through";
    case I::kLoginAccepted:
      return "login accepted";
    case I::kLoginRefused:
      return "login refused";
    case I::kListenersUp:
      return "listeners up";
    case I::kListenersFailed:
      return "listeners failed";
    case I::kSessionLost:
      return "session lost";
    case I::kLoggedOut:
      return "logged out";
    case I::kReconnectTick:
      return "reconnect tick";
    case I::kPathChanged:
      return "path changed";
    case I::kClose:
      return "close";
  }
  return "?";
}

}  // namespace halyard
