#include "tunnel/session_client.h"

#include <poll.h>

#include <chrono>
#include <optional>
#include <utility>

#include "platform/dead_path.h"
#include "platform/local_time.h"
#include "platform/net.h"
#include "platform/service_event.h"
#include "platform/wait.h"
#include "tunnel/account_info.h"
#include "tunnel/control_messages.h"
#include "tunnel/error_stamp.h"
#include "tunnel/packet_reader.h"
#include "tunnel/socket_helper.h"
#include "tunnel/text_helpers.h"
#include "tunnel/timings.h"

namespace halyard {

namespace {

// Largest payload accepted on the control connection.
constexpr std::size_t kControlLimit = 1024;
constexpr int kLingerSeconds = 3;
constexpr char kHeartbeatLimitLine[] = "接收心跳包响应超时，连接断开";

std::string HexByte(std::uint8_t value) { return HexString(&value, 1); }

std::string FailureLine(const char* text, const std::string& number) {
  return text + MakeErrorStamp() + number;
}

std::string FailureLine(const char* text, long number) {
  return FailureLine(text, std::to_string(number));
}

}  // namespace

SessionClient::SessionClient() : local_address_(LocalHostAddress()) {}

SessionClient::~SessionClient() {
  {
    std::lock_guard lock(lifetime_mutex_);
    shutting_down_ = true;
  }
  lifetime_changed_.notify_all();
  connect_interrupt_.Raise();
  stopped = true;
  control_socket.Close();  // wakes the session thread, a heartbeat and a logout
  {
    std::lock_guard lock(threads_mutex_);
    if (session_thread_.joinable()) session_thread_.join();
    if (logout_thread_.joinable()) logout_thread_.join();
  }
  // The session thread has killed the heartbeat timer; a tick that was already running on the
  // report target's thread may still be finishing.
  std::unique_lock lock(lifetime_mutex_);
  lifetime_changed_.wait(lock, [this] { return ticks_in_flight_ == 0; });
}

void SessionClient::Configure(std::uint32_t server_ip, std::uint16_t server_port,
                              EventTarget* report_target, std::string user_name,
                              std::string password_md5, std::string server_name) {
  std::lock_guard lock(settings_mutex_);
  settings_ = Settings{server_ip,
                       server_port,
                       report_target,
                       std::move(user_name),
                       std::move(password_md5),
                       std::move(server_name)};
}

SessionClient::Settings SessionClient::CurrentSettings() const {
  std::lock_guard lock(settings_mutex_);
  return settings_;
}

std::uint32_t SessionClient::ServerIp() const { return CurrentSettings().server_ip; }
std::uint16_t SessionClient::ServerPort() const { return CurrentSettings().server_port; }

bool SessionClient::IsIdle() const { return stopped.load(); }

SessionTicket SessionClient::Ticket() const {
  std::lock_guard lock(ticket_mutex_);
  return SessionTicket{session_id, session_cookie};
}

bool SessionClient::SessionEnding(const SessionTicket& ticket,
                                  std::chrono::milliseconds wait) const {
  const auto same = [&ticket](const SessionTicket& now) {
    return now.session_id == ticket.session_id && now.session_cookie == ticket.session_cookie;
  };
  if (stopped.load() || !same(Ticket())) return true;
  // The session thread may end the session meanwhile for a reason of its own.
  return control_socket.HangsUp(wait) || stopped.load() || !same(Ticket());
}

void SessionClient::ClearTicket() {
  std::lock_guard lock(ticket_mutex_);
  session_id = {};
  session_cookie = {};
}

void SessionClient::ClearAccountValues() {
  max_connections = 0;
  connection_bandwidth = 0;
  ClearTicket();
}

void SessionClient::Post(const Settings& settings, ServiceEvent event) {
  if (settings.report_target != nullptr) settings.report_target->PostEvent(std::move(event));
}

void SessionClient::Log(const Settings& settings, std::string line) {
  Post(settings, event::RunLogLine{std::move(line)});
}

bool SessionClient::Pause(std::chrono::milliseconds duration, bool cancellable) {
  std::unique_lock lock(lifetime_mutex_);
  return !lifetime_changed_.wait_for(
      lock, duration, [&] { return shutting_down_ || (cancellable && login_cancelled_); });
}

bool SessionClient::ShuttingDown() {
  std::lock_guard lock(lifetime_mutex_);
  return shutting_down_;
}

bool SessionClient::AttachControl(Socket socket) {
  std::lock_guard lock(lifetime_mutex_);
  // The destructor's close, or a cancel's stop of the receiving side, has passed or is about
  // to: either would miss a connection attached now.
  if (shutting_down_ || login_cancelled_) return false;
  control_socket.Attach(std::move(socket));
  return true;
}

FlushResult SessionClient::SendControl(const std::uint8_t* payload, std::size_t length,
                                       std::optional<std::chrono::milliseconds> writable_wait) {
  CommandBlock block;
  block.command = kCommandControl;
  PacketWriter writer(/*from_client=*/true);
  writer.Append(block, payload, length);
  return writer.Flush(control_socket, writable_wait.value_or(CurrentTimings().control_wait));
}

// ---- login ----

std::uint8_t SessionClient::Login() { return LoginWith(CurrentSettings()); }

bool SessionClient::CancelLogin() {
  {
    std::lock_guard lock(lifetime_mutex_);
    if (!login_running_) return false;
    login_cancelled_ = true;
  }
  lifetime_changed_.notify_all();  // the pause before connecting
  connect_interrupt_.Raise();      // a connect in progress
  // Wakes the wait for an answer; the sending side stays for the logout.
  control_socket.StopReceiving();
  return true;
}

bool SessionClient::EndLoginPhase() {
  std::lock_guard lock(lifetime_mutex_);
  login_running_ = false;
  return login_cancelled_;
}

std::uint8_t SessionClient::LoginWith(const Settings& settings) {
  bool request_sent = false;
  std::uint8_t result = ExchangeLogin(settings, request_sent);
  if (EndLoginPhase()) {
    // Once the request is out the service may accept it at any moment, so the logout goes
    // after it whether an answer came or not.
    SignOff(settings, request_sent);
    return kLoginFailed;  // a cancelled login never reads as one that came through
  }
  if (result == kLoginOtherVerdict) {
    // Accepted, but not a session the client can keep: the service must learn that it ended.
    SignOff(settings, true);
  } else if (result != kLoginOk && result != kLoginNewerVersion) {
    control_socket.Close();  // nothing uses the connection of a failed login
  }
  return result;
}

void SessionClient::SignOff(const Settings& settings, bool log_out) {
  if (log_out) static_cast<void>(SendLogout(settings));
  stopped = true;
  control_socket.Close();
  ClearAccountValues();
}

std::uint8_t SessionClient::ExchangeLogin(const Settings& settings, bool& request_sent) {
  const Timings timings = CurrentTimings();
  if (!Pause(timings.login_delay, /*cancellable=*/true)) return kLoginFailed;

  Result<Socket, SocketError> connected =
      SocketHelper::ConnectTcp(settings.server_ip, settings.server_port, &connect_interrupt_);
  if (!connected) {
    return connected.error() == SocketError::kNoSocket ? kLoginNoSocket : kLoginConnectFailed;
  }
  Socket socket = std::move(connected.value());
  ResetAbandonedControl();
  const int fd = socket.fd();
  if (!SetBlocking(fd, true) || !SetReuseAddress(fd, false) ||
      !SetLinger(fd, true, kLingerSeconds)) {
    return kLoginFailed;
  }
  static_cast<void>(
      SetDeadPathLimit(fd, timings.dead_path_limit));  // without it, the waits still end
  ClearTicket();
  if (!AttachControl(std::move(socket))) return kLoginFailed;

  const FlushResult hello = SendControl(nullptr, 0);
  if (hello.status == FlushResult::Status::kNotWritable) {
    Log(settings, "登录套接字不可用");
    return kLoginFailed;
  }
  if (!hello.ok()) return kLoginSendFailed;

  PacketReader reader(kFromServer, kControlLimit, /*buffered=*/false);
  std::uint8_t result = kLoginFailed;
  for (;;) {
    const bool answered = control_socket.WaitReadable(timings.control_wait) == 0;
    // A cancel wakes the wait: what the socket holds then is no longer read.
    if (LoginCancelled()) return kLoginFailed;
    if (!answered) {
      if (ShuttingDown()) return kLoginFailed;  // the wait was cut short, not timed out
      Post(settings, event::ErrorMessage{"登录请求超时!"});
      return kLoginNoAnswer;
    }
    const ReadResult read = reader.Read(
        control_socket, ReadTimeouts{std::nullopt, timings.between_reads}, &login_cancelled_);
    if (LoginCancelled()) return kLoginFailed;  // the read failed because of the cancel
    if (!read.ok()) {
      if (read.status == ReadStatus::kTooLong) {
        Log(settings, FailureLine("接收服务器数据错误，错误码:", read.block.length));
      } else if (read.phase == ReadPhase::kPrefix && read.status == ReadStatus::kReceiveFailed) {
        Log(settings, FailureLine("读取服务器数据错误,错误码:", read.last_receive));
      } else if (read.phase == ReadPhase::kPayload && (read.status == ReadStatus::kReceiveFailed ||
                                                       read.status == ReadStatus::kClosed)) {
        Log(settings, FailureLine("读取服务器错误,错误码:", read.last_receive));
      }
      return kLoginFailed;
    }
    if (reader.payload_size() != StatusRecord::kSize) {
      Log(settings, FailureLine("登录响应数据长度错误!错误码:", read.last_receive));
      return kLoginNoAnswer;
    }
    if (!HandleLoginAnswer(settings, reader.payload(), result, request_sent)) return result;
  }
}

bool SessionClient::HandleLoginAnswer(const Settings& settings, const std::uint8_t* payload,
                                      std::uint8_t& result, bool& request_sent) {
  const StatusRecord answer = StatusRecord::Decode(payload);
  if (answer.kind == StatusRecord::kHandshake && answer.result == StatusRecord::kAccepted) {
    Log(settings, "客户端与服务器握手成功");
    const auto request =
        LoginRequest::Build(settings.user_name, settings.password_md5, local_address_);
    const FlushResult sent = SendControl(request.data(), request.size());
    if (!sent.ok()) {
      result = sent.status == FlushResult::Status::kNotWritable ? kLoginFailed : kLoginSendFailed;
      return false;
    }
    request_sent = true;
    return true;
  }
  if (answer.kind == StatusRecord::kLoginAnswer) {
    if (answer.result == StatusRecord::kUpgradeAnswer) {
      result = answer.version_verdict == StatusRecord::kMustUpgrade ? kLoginUpgradeRequired
                                                                    : kLoginFailed;
      return false;
    }
    if (answer.result == StatusRecord::kAccepted) {
      result = AcceptLogin(settings, payload);
      return false;
    }
  }
  Log(settings, FailureLine("连接代理服务器失败!错误码:", HexByte(answer.result)));
  // A refusal must never read as one of the two success codes.
  const bool reads_as_success = answer.result == kLoginOk || answer.result == kLoginNewerVersion;
  result = reads_as_success ? std::uint8_t{kLoginFailed} : answer.result;
  return false;
}

std::uint8_t SessionClient::AcceptLogin(const Settings& settings, const std::uint8_t* payload) {
  const StatusRecord answer = StatusRecord::Decode(payload);
  {
    std::lock_guard lock(ticket_mutex_);
    session_cookie = answer.session_cookie;
    session_id = answer.session_id;
  }
  max_connections = answer.max_connections;
  connection_bandwidth = answer.bandwidth;

  const std::string login_time = FormatLocalTime("%Y-%m-%d %H:%M:%S");
  Post(settings, event::AccountInfo{
                     BuildAccountInfo(answer, settings.user_name, settings.server_name, login_time),
                     event::AccountTerms{answer.account_type, answer.remaining_seconds,
                                         answer.ExpiryDateText()}});
  stopped = false;
  std::uint8_t result = kLoginOtherVerdict;
  if (answer.version_verdict == StatusRecord::kVersionCurrent) result = kLoginOk;
  if (answer.version_verdict == StatusRecord::kNewerExists) result = kLoginNewerVersion;
  Log(settings, settings.user_name + " 登录成功,时间:" + login_time);
  return result;
}

// ---- session ----

bool SessionClient::Start() {
  std::lock_guard lock(threads_mutex_);
  if (session_busy_) return false;
  if (session_thread_.joinable()) session_thread_.join();  // it has finished its work
  {
    std::lock_guard phase(lifetime_mutex_);
    login_running_ = true;
    login_cancelled_ = false;
    connect_interrupt_.Clear();
  }
  ended_by_check_ = false;
  check_pending_ = false;
  session_busy_ = true;
  session_thread_ = std::thread([this] { RunSession(); });
  return true;
}

void SessionClient::RunSession() {
  const Settings settings = CurrentSettings();
  const std::uint8_t result = LoginWith(settings);
  const bool logged_in =
      (result == kLoginOk || result == kLoginNewerVersion) && control_socket.IsOpen();
  if (!logged_in) session_busy_ = false;  // all that is left is the post
  Post(settings, event::LoginResult{result});
  if (logged_in) KeepAlive(settings);
  session_busy_ = false;
}

void SessionClient::KeepAlive(const Settings& settings) {
  const Timings timings = CurrentTimings();
  std::uint8_t reason = kReasonConnectionLost;

  // A first heartbeat that cannot even be sent ends the session like a lost connection.
  Timer heartbeat;
  if (SendHeartbeatPacket() != FlushResult::Status::kNotWritable) {
    if (settings.report_target != nullptr) {
      heartbeat =
          settings.report_target->StartTimer(timings.heartbeat_period, [this] { HeartbeatTick(); });
    }

    PacketReader reader(kFromServer, kControlLimit, /*buffered=*/false);
    while (!stopped) {
      const WaitResult waited = control_socket.WithFd([&](int fd) {
        return fd < 0 ? WaitResult::kError : WaitForEvents(fd, POLLIN, timings.control_wait);
      });
      if (waited != WaitResult::kReady) {
        if (stopped) break;  // this side ended the session and closed the connection
        Log(settings,
            FailureLine("检测SOCKET错误，错误码:", waited == WaitResult::kTimeout ? 0 : -1));
        break;
      }
      const ReadResult read =
          reader.Read(control_socket, ReadTimeouts{std::nullopt, timings.between_reads}, &stopped);
      if (!read.ok()) {
        if (read.status == ReadStatus::kTooLong) {
          Log(settings, FailureLine("接收服务器数据错误，错误码:", read.block.length));
        } else if (read.phase == ReadPhase::kPayload &&
                   (read.status == ReadStatus::kReceiveFailed ||
                    read.status == ReadStatus::kClosed)) {
          Log(settings, FailureLine("接收服务器数据错误，错误码:", read.last_receive));
        }
        break;
      }
      if (!HandleSessionPacket(settings, reader.payload(), reader.payload_size(), reason)) break;
    }
  }

  control_socket.Close();
  heartbeat.Stop();
  SetCheckTimer(Timer());
  check_pending_ = false;
  EndSession(reason);
}

bool SessionClient::HandleSessionPacket(const Settings& settings, const std::uint8_t* payload,
                                        std::size_t length, std::uint8_t& reason) {
  switch (length) {
    case StatusRecord::kSize: {
      const StatusRecord record = StatusRecord::Decode(payload);
      if (record.kind == StatusRecord::kHeartbeatAnswer &&
          record.result == StatusRecord::kAccepted) {
        unanswered_heartbeats = 0;
        check_pending_ = false;
      }
      return true;
    }
    case ShortCommand::kSize:
      if (payload[0] != ShortCommand::kClose) return true;
      SendStatus(StatusRecord::kCloseAcknowledge, 0);
      reason = payload[1];
      Log(settings, FailureLine("代理服务器已经关闭了连接,错误码:", HexByte(reason)));
      return false;
    case NoticeRecord::kSize:
      if (!NoticeRecord::IsShown(payload[0])) return true;
      SendStatus(StatusRecord::kNoticeAcknowledge, 0);
      Post(settings, event::ServerNotice{Utf8UpToZero(NoticeRecord::Text(payload))});
      return true;
    default:
      Log(settings, FailureLine("接收服务器数据错误,错误码:", static_cast<long>(length)));
      return false;
  }
}

int SessionClient::SendStatus(std::uint8_t kind, std::uint8_t result) {
  if (!control_socket.IsOpen()) return 0;
  StatusRecord record;
  record.kind = kind;
  record.result = result;
  const auto bytes = record.Encode();
  return SendControl(bytes.data(), bytes.size()).ok() ? 0 : -1;
}

void SessionClient::EndSession(std::uint8_t reason) {
  stopped = true;
  std::vector<RunningListener*> listeners;
  {
    std::lock_guard lock(listeners_mutex_);
    listeners.swap(running_listeners_);
  }
  for (RunningListener* listener : listeners) {
    if (!listener->IsStopped()) listener->Stop();
  }
  ClearAccountValues();
  session_busy_ = false;  // all that is left is the post
  Post(CurrentSettings(), event::SessionLost{reason});
}

bool SessionClient::AddRunningListener(RunningListener* listener) {
  if (listener == nullptr) return false;
  {
    std::lock_guard lock(listeners_mutex_);
    if (!stopped) {
      running_listeners_.push_back(listener);
      return true;
    }
  }
  // The session ended before the listener was registered: it must not serve without one.
  if (!listener->IsStopped()) listener->Stop();
  return false;
}

// ---- heartbeat ----

template <typename Tick>
void SessionClient::RunTick(Tick tick) {
  {
    std::lock_guard lock(lifetime_mutex_);
    if (shutting_down_) return;
    ++ticks_in_flight_;
  }
  tick();
  std::lock_guard lock(lifetime_mutex_);
  if (--ticks_in_flight_ == 0) lifetime_changed_.notify_all();
}

void SessionClient::HeartbeatTick() {
  RunTick([this] { SendHeartbeat(CurrentSettings()); });
}

void SessionClient::EndCheckedSession(const Settings& settings, std::string line) {
  // The line goes out before the connection is let go: the woken session thread posts
  // a SessionLost event, and the run log must tell why before that.
  Log(settings, std::move(line));
  ended_by_check_ = true;
  stopped = true;  // before the close, so that the woken session thread knows it was ours
  Socket connection = control_socket.Detach();
  std::lock_guard lock(abandoned_mutex_);
  abandoned_control_ = std::move(connection);
}

void SessionClient::ResetAbandonedControl() {
  Socket connection;
  {
    std::lock_guard lock(abandoned_mutex_);
    connection = std::move(abandoned_control_);
  }
  if (connection) AbortConnection(connection.fd());
}

void SessionClient::GiveUpSession(const Settings& settings) {
  // The line before the close, as in EndCheckedSession; stop before the close, so that the
  // woken session thread knows the close was ours.
  Log(settings, kHeartbeatLimitLine);
  stopped = true;
  control_socket.Close();
}

bool SessionClient::CheckSession() {
  bool checking = false;
  RunTick([this, &checking] {
    const Settings settings = CurrentSettings();
    if (stopped || !control_socket.IsOpen() || settings.report_target == nullptr) return;
    checking = true;
    if (check_pending_.exchange(true)) return;  // the check under way answers this one too
    const milliseconds wait = CurrentTimings().check_wait;
    // Counted like any heartbeat: an answer zeroes the count, and the session's own heartbeat
    // limit keeps counting as before when none comes.
    unanswered_heartbeats.fetch_add(1);
    const auto heartbeat = ShortCommand{ShortCommand::kHeartbeat, 0}.Encode();
    const FlushResult sent = SendControl(heartbeat.data(), heartbeat.size(), wait);
    if (sent.status == FlushResult::Status::kNotWritable) {
      // A connection that cannot take 145 bytes within the check wait carries nothing.
      EndCheckedSession(settings, kHeartbeatLimitLine);
      return;
    }
    if (!sent.ok()) {
      const int error = LastSocketError();
      EndCheckedSession(settings, FailureLine("发送心跳包失败, 错误码:", error));
      return;
    }
    SetCheckTimer(settings.report_target->StartTimer(wait, [this] { CheckExpired(); }));
  });
  return checking;
}

void SessionClient::CheckExpired() {
  RunTick([this] {
    const Settings settings = CurrentSettings();
    SetCheckTimer(Timer());
    if (!check_pending_.exchange(false) || stopped) return;
    EndCheckedSession(settings, kHeartbeatLimitLine);
  });
}

void SessionClient::SetCheckTimer(Timer timer) {
  Timer replaced;  // stopped outside the lock
  std::lock_guard lock(check_timer_mutex_);
  replaced = std::exchange(check_timer_, std::move(timer));
}

void SessionClient::SendHeartbeat(const Settings& settings) {
  if (stopped) return;
  if (unanswered_heartbeats > 4) {
    GiveUpSession(settings);
    return;
  }
  if (!control_socket.IsOpen()) return;
  const int unanswered = unanswered_heartbeats.load();
  int error = 0;
  const FlushResult::Status sent = SendHeartbeatPacket(&error);
  if (sent == FlushResult::Status::kNotWritable) return;
  if (sent == FlushResult::Status::kSendFailed) {
    Log(settings, FailureLine("发送心跳包失败, 错误码:", error));
    return;
  }
  if (unanswered > 1) {
    Log(settings, "重发送心跳包,重发次数:" + std::to_string(unanswered));
  }
}

FlushResult::Status SessionClient::SendHeartbeatPacket(int* error) {
  // Counted before it goes out: the answer may be read by the session thread before the send
  // call returns, and must then find the heartbeat counted already.
  const int before = unanswered_heartbeats.fetch_add(1);
  const auto heartbeat = ShortCommand{ShortCommand::kHeartbeat, 0}.Encode();
  const FlushResult sent = SendControl(heartbeat.data(), heartbeat.size());
  if (sent.status == FlushResult::Status::kNotWritable) {
    // Nothing went out, so nothing is counted (unless an answer has reset the count since).
    int counted = before + 1;
    unanswered_heartbeats.compare_exchange_strong(counted, before);
    return sent.status;
  }
  if (!sent.ok()) {
    if (error != nullptr) *error = LastSocketError();
    stopped = true;
    control_socket.Close();
  }
  return sent.status;
}

// ---- logout ----

bool SessionClient::Logout() {
  std::lock_guard lock(threads_mutex_);
  if (logout_busy_) return false;
  if (logout_thread_.joinable()) logout_thread_.join();  // it has finished its work
  logout_busy_ = true;
  logout_thread_ = std::thread([this] { RunLogout(); });
  return true;
}

void SessionClient::RunLogout() {
  const Settings settings = CurrentSettings();
  Pause(CurrentTimings().logout_delay);  // cut short by the destructor, which closes the socket
  const std::uint8_t result = SendLogout(settings);
  stopped = true;
  control_socket.Close();
  logout_busy_ = false;  // all that is left is the post
  Post(settings, event::LoggedOut{result});
}

std::uint8_t SessionClient::SendLogout(const Settings& settings) {
  if (!control_socket.IsOpen()) return kLogoutNoConnection;
  const auto logout = ShortCommand{ShortCommand::kClose, ShortCommand::kLogoutValue}.Encode();
  const FlushResult sent = SendControl(logout.data(), logout.size());
  if (sent.ok()) return kLogoutSent;
  if (sent.status == FlushResult::Status::kSendFailed) {
    Log(settings, FailureLine("发送数据错误,错误码:", LastSocketError()));
  }
  return kLogoutFailed;
}

}  // namespace halyard
