#include "server/sessions/control_connection.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <limits>

#include "platform/local_time.h"
#include "server/relays/lingering_close.h"
#include "server/sessions/answer_pause.h"
#include "server/sessions/control_records.h"
#include "server/wake_signal.h"
#include "tunnel/packet_writer.h"

namespace halyard {

std::chrono::steady_clock::time_point OpenDeadline(
    const ControlSettings& settings, std::chrono::steady_clock::time_point connected_at) {
  return connected_at + std::min(settings.timings.idle, settings.limits.open_deadline);
}

namespace {

// A send that finds the client's window shut stays blocked at most `limit`, so a client that
// never reads cannot hold a server thread.
void LimitSendTime(SharedSocket& socket, std::chrono::milliseconds limit) {
  timeval time{};
  time.tv_sec = static_cast<time_t>(limit.count() / 1000);
  time.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
  socket.WithFd(
      [&](int fd) { return ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &time, sizeof(time)); });
}

}  // namespace

void ServeControlConnection(const ControlContext& context, SharedSocket& socket,
                            const CommandBlock& first, const std::uint8_t* payload,
                            std::size_t size, AcceptedConnection& accepted) {
  // Unbuffered: each read takes just its packet. A control packet above 1024 bytes has no
  // meaning and closes the connection.
  PacketReader reader(kFromClient, kControlPacketLimit, /*buffered=*/false);
  LimitSendTime(socket, context.settings.timings.send_wait);
  ControlConnection(context, socket, reader, accepted).Run(first, payload, size);
}

ControlConnection::ControlConnection(const ControlContext& context, SharedSocket& socket,
                                     PacketReader& reader, AcceptedConnection& accepted)
    : context_(context),
      socket_(socket),
      reader_(reader),
      accepted_(accepted),
      mailbox_(std::make_shared<SessionMailbox>()),
      connected_at_(accepted.connected_at),
      last_input_(Clock::now()),
      source_(accepted.peer) {}

void ControlConnection::Run(const CommandBlock& first, const std::uint8_t* payload,
                            std::size_t size) {
  Next next = mailbox_->valid() ? Handle(first, payload, size) : Next::kEnd;
  while (next == Next::kContinue) next = Step();
  EndSession();
  if (next == Next::kEndGracefully) LingeringClose(socket_, context_.settings.timings.close_grace);
}

ControlConnection::Next ControlConnection::Step() {
  if (session_) {
    Next mail = DeliverMail();
    if (mail != Next::kContinue) return mail;
  }
  Clock::time_point now = Clock::now();
  Clock::time_point deadline = Deadline();
  if (now >= deadline) return OnDeadline(now);

  auto wait_time = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
  InputWait wait = socket_.WithFd([&](int fd) {
    return fd < 0 ? InputWait::kError : WaitForInputOrWake(fd, mailbox_->wake(), wait_time);
  });
  if (wait == InputWait::kError) return Next::kEnd;
  if (wait != InputWait::kInput) return Next::kContinue;  // mail or a deadline: next step

  // Before the login the whole packet must be in by the deadline, however it trickles in.
  std::optional<Clock::time_point> packet_deadline;
  if (!session_) packet_deadline = deadline;
  ReadResult read = reader_.Read(
      socket_,
      ReadTimeouts{std::nullopt, context_.settings.timings.between_reads, packet_deadline});
  if (!read.ok()) {
    if (!session_ && Clock::now() >= deadline) return OnDeadline(Clock::now());
    return Next::kEnd;
  }
  last_input_ = Clock::now();
  return Handle(read.block, reader_.payload(), reader_.payload_size());
}

ControlConnection::Clock::time_point ControlConnection::Deadline() const {
  const auto idle = context_.settings.timings.idle;
  // Before the login the time is counted from the connect, so hellos cannot hold it open.
  if (!session_) return OpenDeadline(context_.settings, connected_at_);
  Clock::time_point deadline = last_input_ + idle;
  if (time_runs_out_) deadline = std::min(deadline, *time_runs_out_);
  return deadline;
}

ControlConnection::Next ControlConnection::OnDeadline(Clock::time_point now) {
  if (session_ && time_runs_out_ && now >= *time_runs_out_) {
    end_reason_ = "time used up";
    Send(ShortCommand{ShortCommand::kClose, kReasonTimeUsedUp}.Encode());
    return Next::kEndGracefully;
  }
  if (!session_ && context_.limit_log != nullptr) {
    context_.limit_log->Report(LimitHit::kOpenDeadline, accepted_.peer);
  }
  end_reason_ = "client silent";
  return Next::kEnd;  // the client stayed silent, or did not log in in time
}

ControlConnection::Next ControlConnection::Handle(const CommandBlock& block,
                                                  const std::uint8_t* payload, std::size_t size) {
  if (block.command != kCommandControl) return Next::kEnd;
  auto answered = [](bool sent) { return sent ? Next::kContinue : Next::kEnd; };
  switch (size) {
    case 0:  // hello
      return answered(Send(SimpleStatus(StatusRecord::kHandshake, StatusRecord::kAccepted)));
    case LoginRequest::kSize:
      return HandleLogin(payload, size);
    case ShortCommand::kSize:
      if (!session_) return Next::kEnd;
      if (payload[0] == ShortCommand::kHeartbeat) {
        return answered(
            Send(SimpleStatus(StatusRecord::kHeartbeatAnswer, StatusRecord::kAccepted)));
      }
      if (payload[0] == ShortCommand::kClose) end_reason_ = "logout";
      return Next::kEnd;       // the logout, or a command the server does not take
    case StatusRecord::kSize:  // the client's acknowledgements need no answer
      if (session_ && (payload[0] == StatusRecord::kCloseAcknowledge ||
                       payload[0] == StatusRecord::kNoticeAcknowledge)) {
        return Next::kContinue;
      }
      return Next::kEnd;
    default:
      return Next::kEnd;
  }
}

ControlConnection::Next ControlConnection::HandleLogin(const std::uint8_t* payload,
                                                       std::size_t size) {
  std::optional<ReceivedLogin> login = ParseLoginRequest(payload, size);
  if (!login || session_) return Next::kEnd;

  StatusRecord answer;
  answer.kind = StatusRecord::kLoginAnswer;
  answer.version_verdict = context_.settings.version_verdict;
  if (answer.version_verdict == StatusRecord::kMustUpgrade) {
    answer.result = StatusRecord::kUpgradeAnswer;
    Refuse(login->name, RefusalText(answer.result, false));
    Send(answer.Encode());
    return Next::kEndGracefully;
  }

  // An address locked out for its wrong passwords hears nothing else, right or wrong.
  LoginGuard::Verdict guarded;
  if (context_.login_guard != nullptr) guarded = context_.login_guard->Admit(source_);
  AccountBook::LoginCheck check;
  if (guarded.locked_out) {
    check.result = kRefusedWrongPassword;
  } else {
    check = context_.accounts.Check(login->name, login->password_md5, FormatLocalTime("%Y-%m-%d"));
    if (context_.login_guard != nullptr && check.result == kRefusedWrongPassword) {
      guarded = context_.login_guard->Failed(source_);
      if (guarded.locked_out && context_.log != nullptr) {
        context_.log->LimitHit("wrong passwords: address locked out", source_);
      }
    }
  }
  answer.result = check.result;
  const Account& account = check.account;
  std::optional<SessionKey> key;
  if (answer.result == StatusRecord::kAccepted) {
    key = context_.sessions.Open(account.name, account.max_connections, mailbox_);
    if (!key) answer.result = kRefusedAlreadyLoggedIn;
  }
  if (answer.result != StatusRecord::kAccepted) {
    Refuse(login->name, RefusalText(answer.result, guarded.locked_out));
    if (!PauseBeforeAnswer(socket_, guarded.delay)) return Next::kEnd;
    Send(answer.Encode());
    return Next::kEndGracefully;
  }
  if (context_.login_guard != nullptr) context_.login_guard->Succeeded(source_);
  if (context_.log != nullptr) context_.log->Login(account.name, source_);

  session_ = key;
  accepted_.pending.Release();
  account_ = account.name;
  logged_in_at_ = Clock::now();
  timed_ = IsTimedAccountType(account.type);
  if (timed_) time_runs_out_ = logged_in_at_ + std::chrono::seconds(account.remaining_seconds);

  answer.account_type = account.type;
  answer.max_connections = account.max_connections;
  if (timed_) {
    answer.remaining_seconds = account.remaining_seconds;
  } else {
    std::copy_n(account.expiry_date.begin(),
                std::min(account.expiry_date.size(), answer.expiry_date.size()),
                answer.expiry_date.begin());
  }
  answer.bandwidth = account.bandwidth;
  answer.session_id = key->id;
  answer.session_cookie = key->cookie;
  return Send(answer.Encode()) ? Next::kContinue : Next::kEnd;
}

ControlConnection::Next ControlConnection::DeliverMail() {
  SessionMailbox::Mail mail = mailbox_->Take();
  for (const std::string& text : mail.notices) {
    if (!Send(BuildNotice(text))) return Next::kEnd;
  }
  if (mail.close_reason) {
    end_reason_ = "close notice " + std::to_string(*mail.close_reason);
    Send(ShortCommand{ShortCommand::kClose, *mail.close_reason}.Encode());
    return Next::kEndGracefully;
  }
  return Next::kContinue;
}

bool ControlConnection::Send(const std::uint8_t* payload, std::size_t size) {
  PacketWriter writer(/*from_client=*/false);
  CommandBlock block;
  block.command = kCommandControl;
  writer.Append(block, payload, size);
  return writer.Flush(socket_, context_.settings.timings.send_wait).ok();
}

void ControlConnection::EndSession() {
  if (!session_) return;
  if (timed_) {
    auto used = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - logged_in_at_);
    auto seconds = std::min<std::chrono::seconds::rep>(used.count(),
                                                       std::numeric_limits<std::uint32_t>::max());
    context_.accounts.ChargeTime(account_, static_cast<std::uint32_t>(seconds));
  }
  context_.sessions.Close(session_->id);
  session_.reset();
  if (context_.log != nullptr) context_.log->Logout(account_, source_, end_reason_);
}

void ControlConnection::Refuse(std::string_view account, std::string_view reason) {
  if (context_.log != nullptr) context_.log->Refusal(account, source_, reason);
}

}  // namespace halyard
