#include "control/state/service_control.h"

#include <optional>
#include <utility>

#include "control/client_startup.h"
#include "control/desktop/proxy_target.h"
#include "control/forms/trim_text.h"
#include "control/state/login_result.h"
#include "platform/service_event.h"
#include "proxy/service.h"
#include "settings/config_key.h"
#include "settings/config_store.h"
#include "settings/halyard_ini.h"
#include "settings/server_file.h"
#include "tunnel/result_text.h"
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
constexpr char kStoppedTip[] = "青岚代理软件(Halyard)\n服务停止";
constexpr char kRunningTipPrefix[] = "青岚代理软件(Halyard)\n服务启动,登录账号:";

constexpr char kConfigReadFailed[] = "读取配置文件失败!";
constexpr char kStillRunning[] = "原服务未停止，请稍后连接!";
constexpr char kEmptyUserName[] = "用户名不能为空!请在登录设置界面设置用户名";
constexpr char kEmptyPassword[] = "用户密码不能为空!请在登录设置界面设置用户密码";
constexpr char kListenersFailed[] = "网络服务启动失败!请检查您的网络设置是否正确";
constexpr char kNoServerList[] =
    "没有可用的代理服务器!请在设置的\"选择代理服务器\"页填写列表服务器的地址和端口，"
    "再点\"获取最新代理服务器\"";
constexpr char kStartFailedPrefix[] = "服务启动失败:";

// How often the notices due and the time left are looked at: the count-down shows minutes.
constexpr std::chrono::seconds kNoticeTick(30);

// A port the record cannot mean (below 0 or above 65535) is not cut down to 16 bits into
// some other port: that listener counts as one that could not start.
bool StartListener(ListenerPort& listener, ServiceKind kind, std::int32_t port,
                   EventTarget* owner) {
  if (port < 0 || port > 0xFFFF) return false;
  return listener.Start(kind, static_cast<std::uint16_t>(port), owner);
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
      notices_(files_.config_path.empty() ? std::string() : HalyardIniPath(files_.config_path)),
      tray_tip_(kStoppedTip) {}

void ServiceControl::Initialize() {
  state_ = ClientState::kAtRest;
  view_.SetStartStopEnabled(true, false);
  PrepareRunningConfig(running_);
  // What a client that was killed while running left pointed at its ports.
  system_proxy_.Restore();
  LoadSettings();
  view_.ResetConnectionPage();
  view_.SetStatusText(kStoppedStatus);
  ShowTray(TrayImage::kStopped, kStoppedTip);
  notice_timer_ = StartTimer(kNoticeTick, &ServiceControl::OnNoticeTick);
  if (running_.auto_login != 0) StartProxyService();
}

void ServiceControl::LoadSettings() {
  // An account given at the login prompt served one start only. Reading leaves a field the
  // file holds no value for as it was, so without this the record would keep the prompt's
  // password, and the lookup below, which may write the record back, would store it.
  running_.usr_name.clear();
  running_.usr_passwd.clear();
  if (const std::optional<std::string> damaged = SetAsideDamagedConfig(files_.config_path)) {
    view_.AppendRunLog(*damaged);
    view_.ShowFileWarning(*damaged);
  }
  if (!ConfigStore().ReadConfig(files_.config_path, running_)) view_.ShowMessage(kConfigReadFailed);
  // A server.dat that is gone or cannot be opened leaves no server to log in to, not the one
  // an earlier read found.
  current_server_ = ServerEntry{};
  PresetHalyardIni(running_);
  if (!files_.config_path.empty()) {
    const std::string ini = HalyardIniPath(files_.config_path);
    static_cast<void>(ReadHalyardIni(ini, running_));
    SetServiceSiteUrl(ReadHalyardIniValue(ini, kSiteUrlKey).value_or(""));
  }
  const ServerLookup found =
      FindChosenServer(files_.server_path, files_.config_path, running_, current_server_);
  if (found == ServerLookup::kNoRecord) view_.ShowMessage(kConfigReadFailed);
}

void ServiceControl::StartProxyService() {
  SessionPort& session = parts_.session;
  // A cancelled login leaves the session idle before it reports: the start waits for that.
  if (!session.IsIdle() && state_ != ClientState::kLoginCancelled) {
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
  session.Configure(current_server_.ip, current_server_.ports[0], &target_, running_.usr_name,
                    running_.usr_passwd, current_server_.name);
  Apply(ClientInput::kStart);
}

void ServiceControl::RefuseStart(const std::string& reason) {
  view_.AppendRunLog(kStartFailedPrefix + reason);
  view_.ShowMessage(reason);
}

void ServiceControl::StopProxyService() { Apply(ClientInput::kStop); }

void ServiceControl::OnServiceEvent(const ServiceEvent& happened) {
  VisitEvent(
      happened, [this](const event::RunLogLine& line) { view_.AppendRunLog(line.text); },
      [this](const event::AccountInfo& info) {
        if (StoppedLoginPending()) return;
        view_.ShowAccountInfo(info.lines);
        if (info.terms) OnAccountTerms(*info.terms);
      },
      [this](const event::SessionLost& lost) {
        ServiceInputData data;
        data.lost_reason = lost.reason;
        Apply(ClientInput::kSessionLost, data);
      },
      [this](const event::ServerNotice& notice) { OnServerNotice(notice.text); },
      [this](const event::ErrorMessage& error) {
        // While a stopped login winds down no listener runs: the box is that login's time-out.
        if (!StoppedLoginPending()) view_.ShowMessage(error.text);
      },
      [this](const event::LoginResult& result) { OnLoginResult(result.code); },
      [this](const event::LoggedOut&) { Apply(ClientInput::kLoggedOut); },
      [this](const event::NetworkChanged&) { OnPathChanged(); },
      // The server list page's events.
      Ignore<event::ServerListMessage, event::ServerListDate, event::ServerListStored>{});
}

bool ServiceControl::StartListeners() {
  // Both are attempted, whatever the first one gives.
  const bool http_started = StartListener(parts_.http_listener, ServiceKind::kHttpProxy,
                                          running_.local_http_port, &target_);
  const bool socks_started = StartListener(parts_.socks_listener, ServiceKind::kSocks,
                                           running_.local_socks_port, &target_);
  return http_started && socks_started;
}

void ServiceControl::OnLoginResult(unsigned char result) {
  ServiceInputData data;
  data.login_result = result;
  Apply(IsLoggedIn(result) ? ClientInput::kLoginAccepted : ClientInput::kLoginRefused, data);
}

void ServiceControl::SetSystemProxy(std::uint8_t mode) {
  running_.system_proxy = mode;
  if (state_ != ClientState::kLoggedIn && !ReconnectPending()) return;
  if (mode != kSystemProxyOff) {
    system_proxy_.Apply(DesktopProxyTargetOf(running_));
  } else {
    system_proxy_.Restore();
  }
}

void ServiceControl::SetRouting(std::uint8_t route_mode, std::uint8_t lan_direct,
                                std::uint8_t local_lookup) {
  running_.route_mode = route_mode;
  running_.lan_direct = lan_direct;
  running_.local_lookup = local_lookup;
  // Listeners run only while logged in; any later start reads the running record anyway.
  if (state_ != ClientState::kLoggedIn) return;
  parts_.http_listener.UpdateRouting(&target_);
  parts_.socks_listener.UpdateRouting(&target_);
}

void ServiceControl::OnPathChanged() {
  path_changed_at_ = std::chrono::steady_clock::now();
  Apply(ClientInput::kPathChanged);
}

bool ServiceControl::PathChangedLately() const {
  // The check's own deadline, and as long again for a close the kernel reports a moment later.
  return path_changed_at_ &&
         std::chrono::steady_clock::now() - *path_changed_at_ <= 2 * CurrentTimings().check_wait;
}

void ServiceControl::OnServerNotice(const std::string& text) {
  auto [title, body] = SplitNotice(text);
  view_.ShowNotice(title, body);
}

void ServiceControl::OnBlinkTick() {
  if (!LoginInProgress()) return;
  blink_image_ = blink_image_ == TrayImage::kStopped ? TrayImage::kRunning : TrayImage::kStopped;
  view_.SetTrayState(blink_image_, tray_tip_);
}

void ServiceControl::OnReconnectTick() { Apply(ClientInput::kReconnectTick); }

void ServiceControl::OnAccountTerms(const event::AccountTerms& terms) {
  notices_.AccountKnown(running_.usr_name,
                        AccountEndOf(terms.account_type, terms.remaining_seconds, terms.expiry_date,
                                     NoticeSchedule::Clock::now()));
  OnNoticeTick();
}

void ServiceControl::ForgetAccountEnd() {
  notices_.AccountGone();
  view_.ShowAccountEnd(std::string());
}

void ServiceControl::OnNoticeTick() {
  const NoticeSchedule::Clock::time_point now = NoticeSchedule::Clock::now();
  notices_.SetEnabled(running_.notifications != 0 && view_.ShowsDesktopNotices());
  for (const DesktopNotice& notice : notices_.Due(now)) {
    view_.ShowDesktopNotice(notice.title, notice.body);
  }
  const AccountEnd* end = notices_.end();
  view_.ShowAccountEnd(end != nullptr ? end->Line(now) : std::string());
}

InputFacts ServiceControl::Facts(const ServiceInputData& data) const {
  InputFacts facts;
  facts.session_idle = parts_.session.IsIdle();
  facts.auto_conn = running_.auto_conn != 0;
  facts.reconnect_at_once = parts_.session.EndedByCheck() || PathChangedLately();
  facts.update_advised = data.login_result != kLoginOk;
  return facts;
}

bool ServiceControl::Apply(ClientInput input, const ServiceInputData& data) {
  const ClientStep step = NextState(state_, input, Facts(data));
  const bool changed = step.state != state_ || !step.effects.empty();
  state_ = step.state;
  for (ClientEffect effect : step.effects) Do(effect, data);
  return changed;
}

void ServiceControl::Do(ClientEffect effect, const ServiceInputData& data) {
  const Timings timings = CurrentTimings();
  switch (effect) {
    case ClientEffect::kStopTimers:
      reconnect_timer_.Stop();
      blink_timer_.Stop();
      break;
    case ClientEffect::kRestoreProxy:
      system_proxy_.Restore();
      break;
    case ClientEffect::kApplyProxy:
      if (running_.system_proxy != kSystemProxyOff) {
        system_proxy_.Apply(DesktopProxyTargetOf(running_));
      }
      break;
    case ClientEffect::kStartBlink:
      blink_timer_ = StartTimer(timings.blink_period, &ServiceControl::OnBlinkTick);
      break;
    case ClientEffect::kStartReconnectTimer:
      reconnect_timer_ = StartTimer(timings.reconnect_period, &ServiceControl::OnReconnectTick);
      outage_.ScheduleNext(Outage::Clock::now() + timings.reconnect_period);
      break;
    case ClientEffect::kCancelLogin:
      Apply(parts_.session.CancelLogin() || parts_.session.IsIdle()
                ? ClientInput::kLoginCancelled
                : ClientInput::kLoginCameThrough);
      break;
    case ClientEffect::kBeginLogin:
      // A session that cannot start yet would never report a result and leave the start
      // hanging: it ends as a failed login, and a running reconnection tries again at its next
      // tick.
      if (!parts_.session.Start()) OnLoginResult(kLoginFailed);
      break;
    case ClientEffect::kStartListeners:
      if (StartListeners()) {
        parts_.session.AddRunningListener(parts_.http_listener.running_listener());
        parts_.session.AddRunningListener(parts_.socks_listener.running_listener());
        Apply(ClientInput::kListenersUp, data);
      } else {
        Apply(ClientInput::kListenersFailed, data);
      }
      break;
    case ClientEffect::kStopListeners:
      parts_.http_listener.Stop();
      parts_.socks_listener.Stop();
      break;
    case ClientEffect::kLogout:
      parts_.session.Logout();
      break;
    case ClientEffect::kCheckSession:
      parts_.session.CheckSession();
      break;
    case ClientEffect::kReconnectNow:
      OnReconnectTick();
      break;
    case ClientEffect::kShowStarting:
      view_.SetStatusText(kStartingStatus);
      view_.SetStartStopEnabled(false, true);
      break;
    case ClientEffect::kShowStopping:
      view_.SetStatusText(kStoppingStatus);
      break;
    case ClientEffect::kShowRunning:
      view_.SetStatusText(kRunningStatusPrefix + running_.usr_name);
      ShowTray(TrayImage::kRunning, kRunningTipPrefix + running_.usr_name);
      view_.SetStartStopEnabled(false, true);
      break;
    case ClientEffect::kShowStopped:
      ShowStopped();
      ForgetAccountEnd();
      break;
    case ClientEffect::kShowDropped:
      view_.SetStartStopEnabled(true, false);
      view_.SetStatusText(kDroppedStatusPrefix +
                          ResultText(kDisconnectReasonText, data.lost_reason));
      ShowTray(TrayImage::kStopped, kStoppedTip);
      ForgetAccountEnd();
      break;
    case ClientEffect::kLogDrop:
      ForgetAccountEnd();  // a time left counts down only while logged in
      view_.AppendRunLog(Outage::DropLine(ResultText(kDisconnectReasonText, data.lost_reason),
                                          Outage::Clock::now()));
      break;
    case ClientEffect::kBeginOutage:
      outage_.Begin(Outage::Clock::now());
      notices_.OutageBegan(Outage::Clock::now());
      break;
    case ClientEffect::kCountAttempt:
      outage_.CountAttempt();
      break;
    case ClientEffect::kShowReconnectWait:
      view_.SetStatusText(outage_.WaitStatus());
      view_.SetStartStopEnabled(true, true);
      ShowTray(TrayImage::kReconnecting, outage_.Tip());
      break;
    case ClientEffect::kShowReconnecting:
      view_.SetStatusText(outage_.AttemptStatus());
      view_.SetStartStopEnabled(false, true);
      break;
    case ClientEffect::kLogFailedAttempt:
      view_.AppendRunLog(outage_.FailedAttemptLine(ResultText(kLoginResultText, data.login_result),
                                                   Outage::Clock::now()));
      break;
    case ClientEffect::kLogReconnectCancelled:
      view_.AppendRunLog(outage_.CancelledLine(Outage::Clock::now()));
      notices_.OutageCancelled();
      break;
    case ClientEffect::kLogReturn:
      view_.AppendRunLog(outage_.ReturnLine(Outage::Clock::now()));
      notices_.OutageEnded(Outage::Clock::now());
      OnNoticeTick();
      break;
    case ClientEffect::kLogRefusal:
      view_.AppendRunLog(kStartFailedPrefix + ResultText(kLoginResultText, data.login_result));
      break;
    case ClientEffect::kLogListenersFailed:
      view_.AppendRunLog(kStartFailedPrefix + std::string(kListenersFailed));
      break;
    case ClientEffect::kBoxRefusal:
    case ClientEffect::kBoxUpdateAdvice:
      view_.ShowMessage(ResultText(kLoginResultText, data.login_result));
      break;
    case ClientEffect::kBoxListenersFailed:
      view_.ShowMessage(kListenersFailed);
      break;
    case ClientEffect::kStartExitTimer:
      // The delay gives the logout its time without blocking the front end's thread.
      exit_timer_ = target_.StartTimer(timings.exit_delay, [this] {
        exit_timer_.Stop();
        // `finish` may end the front end and this object with it: nothing touches a member
        // after.
        std::function<void()> finish_now = std::move(finish_);
        if (finish_now) finish_now();
      });
      break;
  }
}

void ServiceControl::ExitClient(std::function<void()> finish) {
  Apply(ClientInput::kExit);
  ShutdownClient(std::move(finish));
}

void ServiceControl::ShutdownClient(std::function<void()> finish) {
  // A close the state refuses keeps the finish of an exit already under way.
  std::function<void()> earlier = std::exchange(finish_, std::move(finish));
  if (!Apply(ClientInput::kClose)) finish_ = std::move(earlier);
}

Timer ServiceControl::StartTimer(std::chrono::milliseconds period, void (ServiceControl::*tick)()) {
  return target_.StartTimer(period, [this, tick] { (this->*tick)(); });
}

void ServiceControl::ShowStopped() {
  ShowTray(TrayImage::kStopped, kStoppedTip);
  view_.SetStatusText(kStoppedStatus);
  view_.SetStartStopEnabled(true, false);
}

void ServiceControl::ShowTray(TrayImage image, std::string tip) {
  tray_tip_ = std::move(tip);
  view_.SetTrayState(image, tray_tip_);
}

}  // namespace halyard
