#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "control/client_startup.h"
#include "control/service_ports.h"
#include "control/service_view.h"
#include "control/system_proxy_switch.h"
#include "platform/event_target.h"
#include "settings/app_config.h"
#include "settings/server_entry.h"

namespace halyard {

// The session and the two local listeners that service control drives.
struct ServiceParts {
  SessionPort& session;
  ListenerPort& http_listener;
  ListenerPort& socks_listener;
};

// Starts and stops the proxy service, reconnects after a lost session, reacts to every service
// event and keeps the front end's view of the service state. Runs on the thread of `target`,
// which also serves its timers and delivers the events (OnServiceEvent); owns no window.
// `view`, `target`, the parts and `running` must outlive it.
class ServiceControl {
 public:
  ServiceControl(ServiceView& view, EventTarget& target, ServiceParts parts, ClientFiles files,
                 AppConfig& running = RunningConfig());
  ~ServiceControl();  // kills its timers
  ServiceControl(const ServiceControl&) = delete;
  ServiceControl& operator=(const ServiceControl&) = delete;

  // The front end is up: shows the stopped state, reads config.ini and the chosen server, and
  // starts the service when auto_login is set.
  void Initialize();

  void StartProxyService();  // start button, tray start, auto_login
  void StopProxyService();   // stop button, tray stop
  void OnServiceEvent(const ServiceEvent& event);
  // The machine resumed from suspend or changed its network: a running session is checked at
  // once, and a pending reconnection tries at once instead of at its next tick.
  void OnPathChanged();

  // The exit command: asks for the stop, then ShutdownClient.
  void ExitClient(std::function<void()> finish);
  // A close request: ignored unless a stop was asked for. Otherwise logs out when logged in
  // and, after the exit delay, calls `finish` (which removes the tray icon and ends the front
  // end) from the event target's thread.
  void ShutdownClient(std::function<void()> finish);

  bool StopRequested() const { return stop_requested_; }
  // A login the user stopped has not reported its end yet; until it does, its reports are
  // dropped and a start waits.
  bool StoppedLoginPending() const { return stopped_login_ != StoppedLogin::kNone; }
  bool ReconnectPending() const { return reconnect_pending_; }
  bool Reconnecting() const { return reconnecting_; }
  bool LoginInProgress() const { return login_in_progress_; }

  // The chosen server, as last read from server.dat.
  ServerEntry& current_server() { return current_server_; }

 private:
  void LoadSettings();
  void StartTimer(int id, std::chrono::milliseconds period, void (ServiceControl::*tick)());
  void KillServiceTimers();
  void ShowTray(int image_id, std::string tip);
  void ShowStopped();
  // A start that cannot go on: a run-log line and the message box.
  void RefuseStart(const std::string& reason);
  bool StartListeners();
  void BeginLogin();
  // The stop of a login in progress: the session cancels it, and the client is stopped at once.
  void StopLogin();
  void OnStoppedLoginResult();

  void OnLoginResult(unsigned char result);
  void OnSessionLost(unsigned char reason);
  void OnLoggedOut();
  void OnServerNotice(const std::string& text);
  void OnBlinkTick();
  void OnReconnectTick();
  bool PathChangedLately() const;

  // How a login the user stopped ends, until its EVT_LOGIN_RESULT comes.
  enum class StoppedLogin {
    kNone,
    kCancelled,   // the session ends it and is idle by the time the result comes
    kLoggingOut,  // it came through before the stop: the logout ends it
  };

  ServiceView& view_;
  EventTarget& target_;
  ServiceParts parts_;
  ClientFiles files_;
  AppConfig& running_;
  ServerEntry current_server_;
  // The desktop's proxy settings, pointed at the local ports while the service runs when the
  // running record's system_proxy is set; given back at stop, at exit and at the next start.
  SystemProxySwitch system_proxy_;

  bool stop_requested_ = false;
  bool reconnect_pending_ = false;
  bool reconnecting_ = false;
  bool login_in_progress_ = false;
  StoppedLogin stopped_login_ = StoppedLogin::kNone;
  bool start_waiting_ = false;  // a start asked for while a cancelled login winds down
  bool exit_scheduled_ = false;
  // When the last resume or network change came: a session lost soon after it is logged in
  // again at once.
  std::chrono::steady_clock::time_point path_changed_at_{};
  bool path_changed_ = false;
  int blink_image_ = kStoppedImage;
  std::string tray_tip_;
  std::function<void()> finish_;
};

}  // namespace halyard
