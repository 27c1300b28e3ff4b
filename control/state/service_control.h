#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "control/client_startup.h"
#include "control/desktop/system_proxy_switch.h"
#include "control/notices/notice_schedule.h"
#include "control/state/client_state.h"
#include "control/state/outage.h"
#include "control/state/service_ports.h"
#include "control/state/service_view.h"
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

// The data of the input service control is handling, for the effects that show it.
struct ServiceInputData {
  unsigned char login_result = 0;
  unsigned char lost_reason = 0;
};

// Starts and stops the proxy service, reconnects after a lost session, reacts to every service
// event and keeps the front end's view of the service state. Runs on the thread of `target`,
// which also serves its timers and delivers the events (OnServiceEvent); owns no window.
// `view`, `target`, the parts and `running` must outlive it.
class ServiceControl {
 public:
  ServiceControl(ServiceView& view, EventTarget& target, ServiceParts parts, ClientFiles files,
                 AppConfig& running = RunningConfig());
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

  // The system proxy switch changed (a settings save, the tray menu): the desktop is pointed
  // at the ports or at the PAC script, or given its own settings back, at once while the
  // service runs or reconnects; otherwise the next start applies it. `mode` is one of
  // kSystemProxyOff, kSystemProxyManual and kSystemProxyAuto.
  void SetSystemProxy(std::uint8_t mode);
  std::uint8_t system_proxy() const { return running_.system_proxy; }
  // The routing settings changed (a settings save, the tray menu): the running listeners take
  // the new routing for their next connection; open connections keep the route they have.
  void SetRouting(std::uint8_t route_mode, std::uint8_t lan_direct, std::uint8_t local_lookup);
  std::uint8_t route_mode() const { return running_.route_mode; }

  // The exit command: asks for the stop, then ShutdownClient.
  void ExitClient(std::function<void()> finish);
  // A close request: ignored unless a stop was asked for. Otherwise logs out when logged in
  // and, after the exit delay, calls `finish` (which removes the tray icon and ends the front
  // end) from the event target's thread.
  void ShutdownClient(std::function<void()> finish);

  ClientState state() const { return state_; }
  bool StopRequested() const { return halyard::StopRequested(state_); }
  // A login the user stopped has not reported its end yet; until it does, its reports are
  // dropped and a start waits.
  bool StoppedLoginPending() const { return halyard::StoppedLoginPending(state_); }
  bool ReconnectPending() const { return halyard::ReconnectPending(state_); }
  bool Reconnecting() const { return state_ == ClientState::kReconnecting; }
  bool LoginInProgress() const { return halyard::LoginInProgress(state_); }
  const Outage& outage() const { return outage_; }

  // The chosen server, as last read from server.dat.
  ServerEntry& current_server() { return current_server_; }

 private:
  void LoadSettings();
  Timer StartTimer(std::chrono::milliseconds period, void (ServiceControl::*tick)());
  void ShowTray(TrayImage image, std::string tip);
  void ShowStopped();
  // A start that cannot go on: a run-log line and the message box.
  void RefuseStart(const std::string& reason);
  bool StartListeners();

  // Takes the state the table gives for `input` and does what it asks; false when the input
  // changed nothing.
  bool Apply(ClientInput input, const ServiceInputData& data = {});
  InputFacts Facts(const ServiceInputData& data) const;
  void Do(ClientEffect effect, const ServiceInputData& data);

  void OnLoginResult(unsigned char result);
  void OnServerNotice(const std::string& text);
  void OnBlinkTick();
  void OnReconnectTick();
  bool PathChangedLately() const;
  void OnAccountTerms(const event::AccountTerms& terms);
  // Shows the notices due and the account's end as it stands now.
  void OnNoticeTick();
  void ForgetAccountEnd();

  ServiceView& view_;
  EventTarget& target_;
  ServiceParts parts_;
  ClientFiles files_;
  AppConfig& running_;
  ServerEntry current_server_;
  // The desktop's proxy settings, pointed at the local ports while the service runs when the
  // running record's system_proxy is set; given back at stop, at exit and at the next start.
  SystemProxySwitch system_proxy_;

  ClientState state_ = ClientState::kAtRest;
  Outage outage_;  // the last lost session's reconnection
  NoticeSchedule notices_;
  // When the last resume or network change came: a session lost soon after it is logged in
  // again at once.
  std::optional<std::chrono::steady_clock::time_point> path_changed_at_;
  TrayImage blink_image_ = TrayImage::kStopped;
  std::string tray_tip_;
  std::function<void()> finish_;
  Timer blink_timer_;
  Timer reconnect_timer_;
  Timer exit_timer_;  // the pause between the logout at exit and the end
  Timer notice_timer_;
};

}  // namespace halyard
