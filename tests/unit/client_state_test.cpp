// The client's transition table, as a table: (state, input, circumstances) -> (state, effects).
#include "control/state/client_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halyard {
namespace {

using S = ClientState;
using I = ClientInput;
using E = ClientEffect;

// One transition: in state `from`, `input` arrives under `facts`, and the client must move to `to`
// and carry out `effects`.
struct Row {
  S from;
  I input;
  InputFacts facts;
  S to;
  // Order matters, as the whole list is compared. An empty list means that nothing is done; where
  // `to` also equals `from`, the input is ignored.
  std::vector<E> effects;
};

// The facts are not part of the label, so rows that differ only in them, such as the two reconnect
// ticks in kReconnectWait, read alike in a failure.
std::string Label(const Row& row) {
  return std::string(StateName(row.from)) + " + " + std::string(InputName(row.input));
}

// The facts below are filled in by position, so a member added or moved in InputFacts changes what
// they say, possibly without a compile error.
const InputFacts kIdle{};
// With the first flag off, a close from kStopped logs out before starting the exit timer; kIdle
// starts the timer alone.
const InputFacts kBusy{false};
// The second flag decides what follows a lost session: with it the client goes to kReconnectWait,
// without it to kAtRest. A reconnect tick is also ignored without it.
const InputFacts kAutoConn{true, true};
// The third flag adds one effect to a lost session, kReconnectNow at the end of the list; the
// state reached is the same as for kAutoConn.
const InputFacts kAutoConnAtOnce{true, true, true};
// The fourth flag adds kBoxUpdateAdvice when the listeners come up after a first login, but not
// after a reconnection.
const InputFacts kAdvised{true, false, false, true};

// Rows are grouped by topic and their order has no effect on the result. A start after a stopped
// login takes several of them: kLoggingIn with kStop gives kLoginCancelled, kStart then gives
// kStartWaiting without kBeginLogin, and only when the old login reports kLoginRefused does the
// state return to kLoggingIn with kBeginLogin. The new login thus waits for the old one's result.
const std::vector<Row> kTable = {
    // starts
    {S::kAtRest,
     I::kStart,
     kIdle,
     S::kLoggingIn,
     {E::kShowStarting, E::kStartBlink, E::kBeginLogin}},
    {S::kStopped,
     I::kStart,
     kIdle,
     S::kLoggingIn,
     {E::kShowStarting, E::kStartBlink, E::kBeginLogin}},
    {S::kReconnectWait,
     I::kStart,
     kIdle,
     S::kReconnecting,
     {E::kCountAttempt, E::kShowReconnecting, E::kStartBlink, E::kBeginLogin}},
    {S::kLoginCancelled, I::kStart, kIdle, S::kStartWaiting, {E::kShowStarting, E::kStartBlink}},
    // a session that went idle before its lost report (a busy one refuses the start earlier)
    {S::kLoggedIn,
     I::kStart,
     kIdle,
     S::kLoggingIn,
     {E::kShowStarting, E::kStartBlink, E::kBeginLogin}},
    {S::kLoggingIn, I::kStart, kIdle, S::kLoggingIn, {}},
    {S::kExiting, I::kStart, kIdle, S::kExiting, {}},
    // login results
    {S::kLoggingIn, I::kLoginAccepted, kIdle, S::kLoggingIn, {E::kStartListeners}},
    {S::kLoggingIn,
     I::kListenersUp,
     kIdle,
     S::kLoggedIn,
     {E::kApplyProxy, E::kStopTimers, E::kShowRunning}},
    {S::kLoggingIn,
     I::kListenersUp,
     kAdvised,
     S::kLoggedIn,
     {E::kApplyProxy, E::kBoxUpdateAdvice, E::kStopTimers, E::kShowRunning}},
    {S::kReconnecting,
     I::kListenersUp,
     kAdvised,
     S::kLoggedIn,
     {E::kApplyProxy, E::kStopTimers, E::kShowRunning, E::kLogReturn}},
    {S::kLoggingIn,
     I::kListenersFailed,
     kIdle,
     S::kLoggingOut,
     {E::kStopListeners, E::kLogout, E::kLogListenersFailed, E::kBoxListenersFailed,
      E::kShowStopped}},
    {S::kReconnecting,
     I::kListenersFailed,
     kIdle,
     S::kLoggingOut,
     {E::kStopListeners, E::kLogout, E::kLogListenersFailed, E::kShowStopped}},
    {S::kLoggingIn,
     I::kLoginRefused,
     kIdle,
     S::kAtRest,
     {E::kStopTimers, E::kLogRefusal, E::kBoxRefusal, E::kShowStopped}},
    {S::kReconnecting,
     I::kLoginRefused,
     kIdle,
     S::kReconnectWait,
     {E::kLogFailedAttempt, E::kStartReconnectTimer, E::kShowReconnectWait}},
    {S::kLoggedIn, I::kLoginRefused, kBusy, S::kLoggedIn, {}},
    // a stop during a login, and the result that follows it
    {S::kLoggingIn,
     I::kStop,
     kBusy,
     S::kLoginCancelled,
     {E::kStopTimers, E::kRestoreProxy, E::kCancelLogin}},
    {S::kReconnecting,
     I::kStop,
     kBusy,
     S::kLoginCancelled,
     {E::kStopTimers, E::kRestoreProxy, E::kLogReconnectCancelled, E::kCancelLogin}},
    {S::kReconnecting,
     I::kExit,
     kBusy,
     S::kLoginCancelled,
     {E::kStopTimers, E::kRestoreProxy, E::kCancelLogin}},
    {S::kLoginCancelled, I::kLoginCancelled, kIdle, S::kLoginCancelled, {E::kShowStopped}},
    {S::kLoginCancelled,
     I::kLoginCameThrough,
     kBusy,
     S::kLoginStopping,
     {E::kShowStopping, E::kLogout}},
    {S::kLoginCancelled, I::kLoginAccepted, kIdle, S::kStopped, {}},
    {S::kLoginCancelled, I::kLoginRefused, kIdle, S::kStopped, {}},
    {S::kLoginStopping, I::kLoginAccepted, kBusy, S::kLoggingOut, {}},
    {S::kLoginStopping, I::kLoggedOut, kIdle, S::kLoginCancelled, {E::kShowStopped}},
    {S::kStartWaiting, I::kLoginRefused, kIdle, S::kLoggingIn, {E::kBeginLogin}},
    {S::kStartWaiting,
     I::kStop,
     kIdle,
     S::kLoginCancelled,
     {E::kStopTimers, E::kRestoreProxy, E::kShowStopped}},
    // stops of a running session
    {S::kLoggedIn,
     I::kStop,
     kBusy,
     S::kLoggingOut,
     {E::kStopTimers, E::kRestoreProxy, E::kShowStopping, E::kLogout}},
    {S::kLoggedIn, I::kExit, kBusy, S::kStopped, {E::kStopTimers, E::kRestoreProxy}},
    {S::kReconnectWait,
     I::kStop,
     kIdle,
     S::kStopped,
     {E::kStopTimers, E::kRestoreProxy, E::kLogReconnectCancelled, E::kShowStopped}},
    {S::kReconnectWait, I::kExit, kIdle, S::kStopped, {E::kStopTimers, E::kRestoreProxy}},
    {S::kAtRest, I::kStop, kIdle, S::kStopped, {E::kStopTimers, E::kRestoreProxy}},
    {S::kLoggingOut, I::kLoggedOut, kIdle, S::kStopped, {E::kShowStopped}},
    {S::kLoggingIn, I::kLoggedOut, kBusy, S::kLoggingIn, {}},
    {S::kLoggingOut,
     I::kStart,
     kIdle,
     S::kLoggingIn,
     {E::kShowStarting, E::kStartBlink, E::kBeginLogin}},
    // a lost session
    {S::kLoggedIn,
     I::kSessionLost,
     kIdle,
     S::kAtRest,
     {E::kLogDrop, E::kShowDropped, E::kRestoreProxy}},
    {S::kLoggedIn,
     I::kSessionLost,
     kAutoConn,
     S::kReconnectWait,
     {E::kLogDrop, E::kShowDropped, E::kBeginOutage, E::kStartBlink, E::kStartReconnectTimer,
      E::kShowReconnectWait}},
    {S::kLoggedIn,
     I::kSessionLost,
     kAutoConnAtOnce,
     S::kReconnectWait,
     {E::kLogDrop, E::kShowDropped, E::kBeginOutage, E::kStartBlink, E::kStartReconnectTimer,
      E::kShowReconnectWait, E::kReconnectNow}},
    {S::kLoggingOut, I::kSessionLost, kAutoConn, S::kLoggingOut, {}},
    {S::kStopped, I::kSessionLost, kAutoConn, S::kStopped, {}},
    {S::kLoggingIn, I::kSessionLost, kAutoConn, S::kLoggingIn, {}},  // the session before
    // reconnection ticks and path changes
    {S::kReconnectWait,
     I::kReconnectTick,
     kAutoConn,
     S::kReconnecting,
     {E::kCountAttempt, E::kShowReconnecting, E::kBeginLogin}},
    {S::kReconnectWait, I::kReconnectTick, kIdle, S::kReconnectWait, {}},  // auto_conn went off
    {S::kReconnecting, I::kReconnectTick, kAutoConn, S::kReconnecting, {}},
    {S::kStopped, I::kReconnectTick, kAutoConn, S::kStopped, {}},
    {S::kLoggedIn, I::kPathChanged, kBusy, S::kLoggedIn, {E::kCheckSession}},
    {S::kReconnectWait, I::kPathChanged, kIdle, S::kReconnectWait, {E::kReconnectNow}},
    {S::kReconnecting, I::kPathChanged, kBusy, S::kReconnecting, {}},
    {S::kLoggingOut, I::kPathChanged, kBusy, S::kLoggingOut, {}},
    // the end
    {S::kLoggedIn, I::kClose, kBusy, S::kLoggedIn, {}},  // no stop was asked for
    {S::kAtRest, I::kClose, kIdle, S::kAtRest, {}},
    {S::kStopped, I::kClose, kBusy, S::kExiting, {E::kLogout, E::kStartExitTimer}},
    {S::kStopped, I::kClose, kIdle, S::kExiting, {E::kStartExitTimer}},
    {S::kLoginCancelled, I::kClose, kIdle, S::kExitingLoginPending, {E::kStartExitTimer}},
    {S::kExiting, I::kClose, kBusy, S::kExiting, {}},
    {S::kExitingLoginPending, I::kLoginAccepted, kBusy, S::kExiting, {}},
    {S::kExiting, I::kLoggedOut, kIdle, S::kExiting, {E::kShowStopped}},
    {S::kExiting, I::kStop, kBusy, S::kExiting, {}},
    {S::kExiting, I::kSessionLost, kAutoConn, S::kExiting, {}},
};

// Rows also have to fit together. From kLoginStopping the login result and the logout may come in
// either order: kLoggedOut leads to kLoginCancelled and the result then to kStopped, while
// kLoginAccepted leads to kLoggingOut and kLoggedOut then to kStopped.
TEST(ClientState, EveryRowOfTheTable) {
  for (const Row& row : kTable) {
    // The starting state comes from the row and not from the previous step, so one wrong
    // transition does not upset the rows after it.
    const ClientStep step = NextState(row.from, row.input, row.facts);
    // Names are compared instead of enum values so that a failure prints readable states; this
    // relies on each state having its own name.
    EXPECT_EQ(StateName(step.state), StateName(row.to)) << Label(row);
    EXPECT_EQ(step.effects, row.effects) << Label(row);
  }
}

TEST(ClientState, WhatEachStateAnswers) {
  struct Answers {
    S state;
    // False for kStartWaiting although a stop came before it, since the later start has replaced
    // that stop.
    bool stop_requested;
    // True for kStartWaiting before its own login has begun, and false for kLoginCancelled
    // although the old login has yet to report.
    bool login_in_progress;
    // Covers the wait between attempts as well as an attempt under way.
    bool reconnect_pending;
    // True while a login that was stopped still owes its result, also when a new start or the exit
    // is already waiting.
    bool stopped_login_pending;
  };
  // The answers can overlap: kReconnecting is both a login and a pending reconnection. A state
  // added to the enum is checked only once it gets a row here.
  const std::vector<Answers> answers = {
      {S::kAtRest, false, false, false, false},
      {S::kLoggingIn, false, true, false, false},
      {S::kLoggedIn, false, false, false, false},
      {S::kReconnectWait, false, false, true, false},
      {S::kReconnecting, false, true, true, false},
      {S::kLoggingOut, true, false, false, false},
      {S::kStopped, true, false, false, false},
      {S::kLoginCancelled, true, false, false, true},
      {S::kLoginStopping, true, false, false, true},
      {S::kStartWaiting, false, true, false, true},
      {S::kExiting, true, false, false, false},
      {S::kExitingLoginPending, true, false, false, true},
  };
  for (const Answers& a : answers) {
    // The failure message names just the state, because the printed expression already tells which
    // question was answered wrongly.
    EXPECT_EQ(StopRequested(a.state), a.stop_requested) << StateName(a.state);
    EXPECT_EQ(LoginInProgress(a.state), a.login_in_progress) << StateName(a.state);
    EXPECT_EQ(ReconnectPending(a.state), a.reconnect_pending) << StateName(a.state);
    EXPECT_EQ(StoppedLoginPending(a.state), a.stopped_login_pending) << StateName(a.state);
  }
}

}  // namespace
}  // namespace halyard
