#pragma once

#include <QObject>
#include <functional>

#include "platform/stop_signals.h"

namespace halyard {

// The ways a desktop ends the window without its exit command: SIGINT and SIGTERM (caught and
// taken on a thread of their own, see StopSignals: the programs the window starts keep their
// usual signals), the session manager's request to save before the desktop session ends, and
// the application quitting under the window (the session manager's last word).
//
// `request_exit` runs on the window's thread for a signal and a save request; `finish_exit`
// runs when the application is about to quit, and must not return before the client has
// ended (it runs the exit and waits for it).
class SessionEndWatch : public QObject {
 public:
  SessionEndWatch(std::function<void()> request_exit, std::function<void()> finish_exit);

 private:
  std::function<void()> request_exit_;
  std::function<void()> finish_exit_;
  StopSignals signals_;  // last: its thread ends before what it reaches
};

}  // namespace halyard
