#include "control/service_control.h"

#include <optional>
#include <utility>

#include "control/client_startup.h"
#include "control/login_result.h"
#include "control/proxy_target.h"
#include "control/trim_text.h"
#include "proxy/service.h"
#include "settings/config_store.h"
#include "settings/halyard_ini.h"
#include "tunnel/result_text.h"
#include "tunnel/service_events.h"
#include "tunnel/session_client.h"
#include "tunnel/text_helpers.h"
#include "tunnel/timings.h"

namespace halyard {

namespace {

constexpr char kStoppedStatus[] = "  服务停止";
constexpr char kStartingStatus[] = "  服务正在启动...";
constexpr char kStoppingStatus[] = "  服务正在停止...";
constexpr char kRunningStatusPrefix[] = "  服务启动,登录账号:";
constexpr char kDroppedStatusPrefix[] = "  服务异常停止 ";
constexpr char kStoppedTip[] = "青岚代理软件(Halyard)\r\n服务停止";
constexpr char kRunningTipPrefix[] = "青岚代理软件(Halyard)\r\n服务启动,登录账号:";

constexpr char kConfigReadFailed[] = "读取配置文件失败!";
constexpr char kStillRunning[] = "原服务未停止，请稍后连接!";
constexpr char kEmptyUserName[] = "用户名不能为空!请在登录设置界面设置用户名";
constexpr char kEmptyPassword[] = "用户密码不能为空!请在登录设置界面设置用户密码";
constexpr char kListenersFailed[] = "网络服务启动失败!请检查您的网络设置是否正确";
constexpr char kNoServerList[] =
    "没有可用的代理服务器!请在设置的\"选择代理服务器\"页填写列表服务器的地址和端口，"
    "再点\"获取最新代理服务器\"";
constexpr char kStartFailedPrefix[] = "服务启动失败:";

// A port the record cannot mean (below 0 or above 65535) is not cut down to 16 bits into
// some other port: that listener counts as one that could not start.
bool StartListener(ListenerPort& listener, const char* service_name, std::int32_t port,
                   EventTarget* owner) {
  if (port < 0 || port > 0xFFFF) return false;
  return listener.Start(service_name, static_cast<std::uint16_t>(port), owner);
}

// A server notice is the title, the two characters "/t" and the body. A text without the
// separator is all body.
std::pair<std::string, std::string> SplitNotice(const std::string& text) {
  const std::size_t separator = text.find("/t");
  if (separator == std::string::npos) return {std::string(), text};
  return {text.substr(0, separator), text.substr(separator + 2)};
}

}  // namespace

ServiceControl::ServiceControl(ServiceView& view, EventTarget& target, ServiceParts parts,
                               ClientFiles files, AppConfig& running)
    : view_(view),
      target_(target),
      parts_(parts),
      files_(std::move(files)),
      running_(running),
      system_proxy_(SavedProxyValuesPath(files_.config_path), DesktopProxyStores()),
      tray_tip_(kStoppedTip) {}

ServiceControl::~ServiceControl() {
  KillServiceTimers();
  target_.KillTimer(IDT_EXIT_DELAY);
}

void ServiceControl::Initialize() {
  stop_requested_ = false;
  reconnect_pending_ = false;
  view_.SetStartStopEnabled(true, false);
  PrepareRunningConfig(running_);
  // What a client that was killed while running left pointed at its ports.
  system_proxy_.Restore();
  LoadSettings();
  view_.ResetConnectionPage();
  view_.SetStatusText(kStoppedStatus);
  ShowTray(kStoppedImage, kStoppedTip);
  if (running_.auto_login != 0) StartProxyService();
}

void ServiceControl::LoadSettings() {
  // An account given at the login prompt served one start only. Reading leaves a field the
  // file holds no value for as it was, so without this the record would keep the prompt's
  // password, and the lookup below, which may write the record back, would store it.
  running_.usr_name.clear();
  running_.usr_passwd.clear();
  if (const std::optional<std::string> damaged = SetAsideDamagedConfig(files_.config_path)) {
    view_.AppendRunLog(*damaged + "\r\n");
    view_.ShowFileWarning(*damaged);
  }
  if (!ConfigStore().ReadConfig(files_.config_path, running_)) view_.ShowMessage(kConfigReadFailed);
  // A server.dat that is gone or cannot be opened leaves no server to log in to, not the one
  // an earlier read found.
  current_server_ = ServerEntry{};
  running_.system_proxy = 0;
  if (!files_.config_path.empty()) {
    static_cast<void>(ReadHalyardIni(HalyardIniPath(files_.config_path), running_));
  }
  const int found = ConfigStore().FindServer(files_.server_path, running_.cur_server_id,
                                             current_server_, running_, files_.config_path);
  if (found == -1) view_.ShowMessage(kConfigReadFailed);
}

void ServiceControl::StartProxyService() {
  SessionPort& session = parts_.session;
  // A cancelled login leaves the session idle before it reports: the start waits for that.
  if (!session.IsIdle() && stopped_login_ != StoppedLogin::kCancelled) {
    RefuseStart(kStillRunning);
    return;
  }
  LoadSettings();
  view_.ResetConnectionPage();
  // Without a server to log in to, asking for the account would lead nowhere: the user is told
  // where the list comes from and taken there.
  if (current_server_.ports[0] == 0) {
    RefuseStart(kNoServerList);
    view_.ShowServerSettings();
    return;
  }

  if (running_.save_usr_passwd == 0) {
    const LoginAnswer answer = view_.PromptLogin(running_.usr_name);
    if (answer.kind == LoginAnswer::Kind::kCancelled) return;
    if (answer.kind == LoginAnswer::Kind::kConfirmed && answer.login) {
      StoreLogin(*answer.login, running_);
    }
  }

  TrimWhiteSpace(running_.usr_name);
  TrimWhiteSpace(running_.usr_passwd);
  if (running_.usr_name.empty()) {
    RefuseStart(kEmptyUserName);
    return;
  }
  if (running_.usr_passwd.empty()) {
    RefuseStart(kEmptyPassword);
    return;
  }
  if (HasNonAscii(running_.usr_name.data(), running_.usr_name.size())) {
    RefuseStart(std::string(kChineseAccountNameMessage));
    return;
  }
  const std::uint16_t server_port = current_server_.ports[0];

  view_.SetStatusText(kStartingStatus);
  stop_requested_ = false;
  login_in_progress_ = true;
  StartTimer(IDT_BLINK, CurrentTimings().blink_period, &ServiceControl::OnBlinkTick);
  session.Configure(current_server_.ip, server_port, &target_, running_.usr_name,
                    running_.usr_passwd, current_server_.name);
  view_.SetStartStopEnabled(false, true);
  BeginLogin();
}

void ServiceControl::RefuseStart(const std::string& reason) {
  view_.AppendRunLog(kStartFailedPrefix + reason + "\r\n");
  view_.ShowMessage(reason);
}

void ServiceControl::StopProxyService() {
  KillServiceTimers();
  stop_requested_ = true;
  system_proxy_.Restore();
  if (login_in_progress_) {
    StopLogin();
  } else if (!parts_.session.IsIdle()) {
    view_.SetStatusText(kStoppingStatus);
    parts_.session.Logout();
  }
}

void ServiceControl::StopLogin() {
  login_in_progress_ = false;
  reconnecting_ = false;
  if (start_waiting_) {
    // That start never began; the login stopped before it is still winding down.
    start_waiting_ = false;
  } else if (parts_.session.CancelLogin() || parts_.session.IsIdle()) {
    stopped_login_ = StoppedLogin::kCancelled;
  } else {
    // The login came through before the stop reached it: the stop of a running session, whose
    // EVT_LOGGED_OUT brings the stopped state.
    stopped_login_ = StoppedLogin::kLoggingOut;
    view_.SetStatusText(kStoppingStatus);
    parts_.session.Logout();
    return;
  }
  ShowStopped();
}

void ServiceControl::OnStoppedLoginResult() {
  // Whatever the stopped login reports, it changes nothing: no listener starts, no box shows.
  stopped_login_ = StoppedLogin::kNone;
  if (!start_waiting_) return;
  start_waiting_ = false;
  BeginLogin();
}

void ServiceControl::OnServiceEvent(const ServiceEvent& event) {
  switch (event.code) {
    case EVT_LOG_TEXT:
      view_.AppendRunLog(event.payload);
      break;
    case EVT_ACCOUNT_INFO:
      if (!StoppedLoginPending()) view_.ShowAccountInfo(event.payload);
      break;
    case EVT_SESSION_LOST:
      OnSessionLost(event.ByteCode());
      break;
    case EVT_SERVER_NOTICE:
      OnServerNotice(event.payload);
      break;
    case EVT_ERROR_MESSAGE:
      // While a stopped login winds down no listener runs: the box is that login's time-out.
      if (!StoppedLoginPending()) view_.ShowMessage(event.payload);
      break;
    case EVT_LOGIN_RESULT:
      if (StoppedLoginPending()) {
        OnStoppedLoginResult();
      } else {
        OnLoginResult(event.ByteCode());
      }
      break;
    case EVT_LOGGED_OUT:
      OnLoggedOut();
      break;
    case EVT_NETWORK_CHANGED:
      OnPathChanged();
      break;
    default:
      break;  // not the main window's event
  }
}

bool ServiceControl::StartListeners() {
  // Both are attempted, whatever the first one gives.
  const bool http_started =
      StartListener(parts_.http_listener, kHttpServiceName, running_.local_http_port, &target_);
  const bool socks_started =
      StartListener(parts_.socks_listener, kSocksServiceName, running_.local_socks_port, &target_);
  return http_started && socks_started;
}

void ServiceControl::OnLoginResult(unsigned char result) {
  const bool logged_in = IsLoggedIn(result);
  bool started = false;
  if (logged_in) {
    if (StartListeners()) {
      parts_.session.AddRunningListener(parts_.http_listener.running_listener());
      parts_.session.AddRunningListener(parts_.socks_listener.running_listener());
      started = true;
    } else {
      stop_requested_ = true;
      parts_.http_listener.Stop();
      parts_.socks_listener.Stop();
      parts_.session.Logout();
    }
  }
  reconnecting_ = false;
  login_in_progress_ = false;
  const std::string result_text = ResultText(kLoginResultText, result);

  if (started) {
    if (running_.system_proxy != 0) system_proxy_.Apply(ProxyTargetOf(running_));
    if (!reconnect_pending_ && result != kLoginOk) view_.ShowMessage(result_text);
    KillServiceTimers();
    reconnect_pending_ = false;
    view_.SetStatusText(kRunningStatusPrefix + running_.usr_name);
    ShowTray(kRunningImage, kRunningTipPrefix + running_.usr_name);
    view_.SetStartStopEnabled(false, true);
    return;
  }
  // A listener that failed after an accepted login is reported as such, also when the
  // login's own text was the update advice.
  const std::string reason = logged_in ? kListenersFailed : result_text;
  view_.AppendRunLog(kStartFailedPrefix + reason + "\r\n");
  if (!reconnect_pending_) view_.ShowMessage(reason);
  ShowStopped();
  // The timers stay: a failed reconnection is tried again at the next tick.
}

void ServiceControl::OnSessionLost(unsigned char reason) {
  if (stop_requested_) return;
  view_.SetStartStopEnabled(true, false);
  view_.SetStatusText(kDroppedStatusPrefix + ResultText(kDisconnectReasonText, reason));
  ShowTray(kStoppedImage, kStoppedTip);
  // While a new login is pending the desktop stays pointed at the ports, so that programs do
  // not go direct between the attempts.
  if (running_.auto_conn == 0) {
    system_proxy_.Restore();
    return;
  }
  reconnect_pending_ = true;
  reconnecting_ = false;
  login_in_progress_ = false;
  StartTimer(IDT_RECONNECT, CurrentTimings().reconnect_period, &ServiceControl::OnReconnectTick);
  StartTimer(IDT_BLINK, CurrentTimings().blink_period, &ServiceControl::OnBlinkTick);
  // A session that a resume or a network change broke is not a server that needs a rest: the
  // new login goes at once (the timer stays for the attempts after it).
  if (parts_.session.EndedByCheck() || PathChangedLately()) OnReconnectTick();
}

void ServiceControl::OnPathChanged() {
  path_changed_ = true;
  path_changed_at_ = std::chrono::steady_clock::now();
  if (stop_requested_) return;
  if (!login_in_progress_ && !parts_.session.IsIdle()) {
    parts_.session.CheckSession();
  } else if (reconnect_pending_) {
    OnReconnectTick();  // does nothing while an attempt is under way
  }
}

bool ServiceControl::PathChangedLately() const {
  // The check's own deadline, and as long again for a close the kernel reports a moment later.
  return path_changed_ &&
         std::chrono::steady_clock::now() - path_changed_at_ <= 2 * CurrentTimings().check_wait;
}

void ServiceControl::OnLoggedOut() { ShowStopped(); }

void ServiceControl::OnServerNotice(const std::string& text) {
  auto [title, body] = SplitNotice(text);
  view_.ShowNotice(title, body);
}

void ServiceControl::OnBlinkTick() {
  if (!login_in_progress_) return;
  blink_image_ = blink_image_ == kStoppedImage ? kRunningImage : kStoppedImage;
  view_.SetTrayState(blink_image_, tray_tip_);
}

void ServiceControl::OnReconnectTick() {
  if (running_.auto_conn == 0 || stop_requested_ || !reconnect_pending_ ||
      !parts_.session.IsIdle() || reconnecting_ || login_in_progress_) {
    return;
  }
  // The attempt reuses the account and server last configured; the files are not read again.
  view_.SetStartStopEnabled(false, true);
  login_in_progress_ = true;
  view_.SetStatusText(kStartingStatus);
  reconnecting_ = true;
  BeginLogin();
}

void ServiceControl::BeginLogin() {
  if (stopped_login_ == StoppedLogin::kCancelled) {
    start_waiting_ = true;  // begins with the stopped login's result, a moment from now
    return;
  }
  // A session that cannot start yet would never report a result and leave the start hanging:
  // it ends as a failed login, and a running reconnection tries again at its next tick.
  if (!parts_.session.Start()) OnLoginResult(kLoginFailed);
}

void ServiceControl::ExitClient(std::function<void()> finish) {
  stop_requested_ = true;
  system_proxy_.Restore();
  reconnect_pending_ = false;
  if (login_in_progress_) StopLogin();
  ShutdownClient(std::move(finish));
}

void ServiceControl::ShutdownClient(std::function<void()> finish) {
  if (!stop_requested_ || exit_scheduled_) return;
  exit_scheduled_ = true;
  if (!parts_.session.IsIdle()) parts_.session.Logout();
  finish_ = std::move(finish);
  // The delay gives the logout its time without blocking the front end's thread.
  target_.SetTimer(IDT_EXIT_DELAY, CurrentTimings().exit_delay, [this] {
    target_.KillTimer(IDT_EXIT_DELAY);
    // `finish` may end the front end and this object with it: nothing touches a member after.
    std::function<void()> finish_now = std::move(finish_);
    if (finish_now) finish_now();
  });
}

void ServiceControl::StartTimer(int id, std::chrono::milliseconds period,
                                void (ServiceControl::*tick)()) {
  target_.SetTimer(id, period, [this, tick] { (this->*tick)(); });
}

void ServiceControl::KillServiceTimers() {
  target_.KillTimer(IDT_RECONNECT);
  target_.KillTimer(IDT_BLINK);
}

void ServiceControl::ShowStopped() {
  ShowTray(kStoppedImage, kStoppedTip);
  view_.SetStatusText(kStoppedStatus);
  view_.SetStartStopEnabled(true, false);
}

void ServiceControl::ShowTray(int image_id, std::string tip) {
  tray_tip_ = std::move(tip);
  view_.SetTrayState(image_id, tray_tip_);
}

}  // namespace halyard
