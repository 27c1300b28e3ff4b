#pragma once

#include <atomic>
#include <chrono>
#include <string>

#include "cli/console_view.h"
#include "cli/figures_printer.h"
#include "control/client_startup.h"
#include "control/probes/session_watch.h"
#include "control/state/exit_sequence.h"
#include "control/state/service_control.h"
#include "control/state/service_owner.h"
#include "control/usage/usage_writer.h"
#include "platform/event_loop.h"
#include "platform/stop_signals.h"

namespace halyard {

// The client without a window, in the folder of `files`: what the window does at launch, with
// the start of the service whatever auto_login says, on an event loop on the calling thread.
// SIGINT and SIGTERM end it as the exit command does. StopSignals::Block() must have run before.
// With a `figures_period` above 0 it prints a figures line at that period.
class HeadlessClient {
 public:
  explicit HeadlessClient(ClientFiles files, std::chrono::seconds figures_period = {});
  HeadlessClient(const HeadlessClient&) = delete;
  HeadlessClient& operator=(const HeadlessClient&) = delete;

  // Serves until the client ends; returns its exit status.
  int Run();

 private:
  void Launch();
  void OnEvent(const ServiceEvent& event);
  // The service is stopped and nothing but a new launch would start it again.
  void EndAtRest();

  EventLoop loop_;  // first: every part posts to it until the end
  ConsoleView view_;
  UsageHistoryWriter usage_;  // before the service: it writes the last bytes once that has ended
  ServiceOwner service_;
  ServiceControl control_;
  ExitSequence exit_;
  FiguresPrinter figures_;
  SessionWatch session_watch_{loop_};  // a resume or a network change checks the session

  std::atomic<bool> stop_signalled_{false};

  StopSignals signals_;  // last: its thread ends before anything it reaches
};

// Runs the headless client in `folder` (empty: the user's own), once the folder's lock is
// claimed; with a `figures_period` above 0 it prints a figures line at that period.
int RunHeadlessClient(const std::string& folder, std::chrono::seconds figures_period = {});

}  // namespace halyard
