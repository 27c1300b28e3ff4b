/*
 * Runs one control connection as a loop of steps on the event loop: a step delivers mail, checks
 * the deadline, then waits for socket input, the mailbox's signal or the timer, whichever comes
 * first. The handlers do not write to the socket. They queue packets in the outbox and return what
 * should happen next, and Flush sends the queue and may turn that wish into an end. A login opens
 * a session in the shared table and sets the times that the deadlines and the final charge rest
 * on; EndSession takes all of it back.
 */
#include "server/sessions/control_connection.h"

#include <algorithm>
#include <limits>

#include "platform/local_time.h"
#include "server/sessions/control_records.h"

#include <unistd.h>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "server/io/async_ops.h"
#include "server/io/async_packet_read.h"

namespace halyard {

namespace {
using namespace asio::experimental::awaitable_operators;
// Makes a wait return its error code in a tuple instead of throwing, so the waits cancelled in
// Step end as ordinary results.
constexpr auto kNoThrow = asio::experimental::as_tuple(asio::use_awaitable);
}  // namespace

std::chrono::steady_clock::time_point OpenDeadline(
    const ControlSettings& settings, std::chrono::steady_clock::time_point connected_at) {
  // The shorter limit wins: with an idle time of 60 s and an open deadline of 10 s, the connection
  // has until 10 s after it was accepted.
  return connected_at + std::min(settings.timings.idle, settings.limits.open_deadline);
}

ControlConnection::ControlConnection(const ControlContext& context, asio::ip::tcp::socket& socket,
                                     AcceptedConnection& accepted)
    : context_(context),
      socket_(socket),
      decoder_(kFromClient, kControlPacketLimit,
               kRequestHeaderSize + kCommandBlockSize + kControlPacketLimit),
      accepted_(accepted),
      mailbox_(std::make_shared<SessionMailbox>()),
      wake_(socket.get_executor()),
      connected_at_(accepted.connected_at),
      last_input_(Clock::now()),
      source_(accepted.peer) {}

asio::awaitable<void> ControlConnection::Run(const CommandBlock& first, const std::uint8_t* payload,
                                             std::size_t size) {
  // The mailbox's signal is watched through a descriptor of the connection's own.
  const int wake = mailbox_->valid() ? ::dup(mailbox_->wake().fd()) : -1;
  asio::error_code error;
  // Once assigned, the stream descriptor owns the duplicate and closes it; the mailbox's own
  // descriptor stays open.
  if (wake >= 0) wake_.assign(wake, error);
  // Stays kEnd when the wake descriptor could not be set up. The first packet then goes unhandled,
  // because a session opened without the signal would not wake for its notices.
  Next next = Next::kEnd;
  if (wake >= 0 && !error) next = co_await Handle(first, payload, size);
  next = co_await Flush(next);
  while (next == Next::kContinue) next = co_await Step();
  // Comes before the linger, so a client that is slow to close does not keep its session open
  // through close_grace.
  EndSession();
  if (next == Next::kEndGracefully)
    co_await LingerAndClose(socket_, context_.settings.timings.close_grace);
}

asio::awaitable<ControlConnection::Next> ControlConnection::Step() {
  // Mail is taken before the deadline is looked at, so a waiting close notice still goes out to a
  // client that has also been silent too long.
  if (session_) {
    Next mail = DeliverMail();
    mail = co_await Flush(mail);
    if (mail != Next::kContinue) co_return mail;
  }
  const Clock::time_point deadline = Deadline();
  if (Clock::now() >= deadline) {
    Next next = OnDeadline(Clock::now());
    next = co_await Flush(next);
    co_return next;
  }

  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor, deadline);
  // The first wait to finish cancels the others. Index 0 is the socket; index 1 is the inner pair
  // of mailbox and timer, which need no telling apart here because the next step looks at both.
  auto woke = co_await (socket_.async_wait(asio::ip::tcp::socket::wait_read, kNoThrow) ||
                        (wake_.async_wait(asio::posix::stream_descriptor::wait_read, kNoThrow) ||
                         timer.async_wait(kNoThrow)));
  if (woke.index() != 0) co_return Next::kContinue;  // mail or a deadline: next step

  // Before the login the whole packet must be in by the deadline, however it trickles in.
  // After it, only what is in is taken: a packet still on its way is waited for by the next
  // step, beside the mailbox, so a close notice is never held up behind it.
  const Clock::time_point now = Clock::now();
  AsyncReadLimits limits{context_.settings.timings.between_reads, session_ ? now : deadline};
  AsyncPacketRead read = co_await ReadPacket(socket_, decoder_, /*whole_room=*/false, limits);
  if (session_ && (read.status == ReadStatus::kNotReadable ||
                   (read.status == ReadStatus::kTimedOut && read.mid_packet))) {
    // The socket woke the step but left no part of a packet behind, so no overdue time may run.
    if (!read.mid_packet) {
      part_started_.reset();
      co_return Next::kContinue;
    }
    // Set by the first part only; later parts do not move it. With between_reads at 5 s, a part at
    // 100 s and another at 103 s, the packet is still due by 105 s.
    if (!part_started_) part_started_ = now;
    co_return Next::kContinue;  // the next step ends the connection once the rest is overdue
  }
  part_started_.reset();
  if (!read.ok()) {
    // A read that failed because the login time ran out goes through OnDeadline, so that it is
    // reported as a limit hit. Other read failures end the connection without a report.
    if (!session_ && Clock::now() >= deadline) {
      Next next = OnDeadline(Clock::now());
      next = co_await Flush(next);
      co_return next;
    }
    co_return Next::kEnd;
  }
  // Reached only with a whole packet, so single bytes trickling in do not put off the idle
  // deadline.
  last_input_ = Clock::now();
  Next next = co_await Handle(decoder_.block(), decoder_.payload(), decoder_.payload_size());
  next = co_await Flush(next);
  co_return next;
}

asio::awaitable<ControlConnection::Next> ControlConnection::Flush(Next next) {
  if (pause_.count() > 0) {
    const std::chrono::milliseconds pause = pause_;
    // Cleared before the wait, so a pause holds back one answer and not the ones after it.
    pause_ = {};
    const bool waited = co_await PauseUnlessHungUp(socket_, pause);
    if (!waited) {
      // The client hung up during the pause: the queued answer is dropped unsent.
      outbox_.Clear();
      co_return Next::kEnd;
    }
  }
  if (outbox_.bytes().empty()) co_return next;
  const Clock::time_point until = Clock::now() + context_.settings.timings.send_wait;
  const bool sent = co_await SendAll(socket_, outbox_.bytes(), until);
  outbox_.Clear();
  outbox_.ReleaseIdleBuffer();
  // A close that follows an answer goes ahead whether the answer went out or not.
  co_return sent || next != Next::kContinue ? next : Next::kEnd;
}

ControlConnection::Clock::time_point ControlConnection::Deadline() const {
  const auto idle = context_.settings.timings.idle;
  // Before the login the time is counted from the connect, so hellos cannot hold it open.
  if (!session_) return OpenDeadline(context_.settings, connected_at_);
  // With a session the earliest of up to three times counts. With the last packet at 100 s, an
  // idle time of 60 s and the account's time running out at 130 s, the result is 130 s, not 160 s.
  Clock::time_point deadline = last_input_ + idle;
  if (time_runs_out_) deadline = std::min(deadline, *time_runs_out_);
  if (part_started_) {
    deadline = std::min(deadline, *part_started_ + context_.settings.timings.between_reads);
  }
  return deadline;
}

ControlConnection::Next ControlConnection::OnDeadline(Clock::time_point now) {
  // Tested first, so that when several limits have passed at once the client is still told its
  // time is used up. The other cases end the connection without a packet.
  if (session_ && time_runs_out_ && now >= *time_runs_out_) {
    end_reason_ = "time used up";
    Send(ShortCommand{ShortCommand::kClose, kReasonTimeUsedUp}.Encode());
    return Next::kEndGracefully;
  }
  if (part_started_ && now >= *part_started_ + context_.settings.timings.between_reads) {
    return Next::kEnd;  // the rest of a packet is overdue: the connection is broken
  }
  if (!session_ && context_.limit_log != nullptr) {
    context_.limit_log->Report(LimitHit::kOpenDeadline, accepted_.peer);
  }
  end_reason_ = "client silent";
  return Next::kEnd;  // the client stayed silent, or did not log in in time
}

asio::awaitable<ControlConnection::Next> ControlConnection::Handle(const CommandBlock& block,
                                                                   const std::uint8_t* payload,
                                                                   std::size_t size) {
  if (block.command != kCommandControl) co_return Next::kEnd;
  // The payload's size picks the kind of packet, so payload[0] is read only in cases whose size
  // guarantees that byte.
  switch (size) {
    case 0:  // hello
      Send(SimpleStatus(StatusRecord::kHandshake, StatusRecord::kAccepted));
      co_return Next::kContinue;
    case LoginRequest::kSize:
      co_return co_await HandleLogin(payload, size);
    case ShortCommand::kSize:
      if (!session_) co_return Next::kEnd;
      if (payload[0] == ShortCommand::kHeartbeat) {
        Send(SimpleStatus(StatusRecord::kHeartbeatAnswer, StatusRecord::kAccepted));
        co_return Next::kContinue;
      }
      // Other short commands leave the reason as it was, so the log does not show them as a
      // logout.
      if (payload[0] == ShortCommand::kClose) end_reason_ = "logout";
      co_return Next::kEnd;    // the logout, or a command the server does not take
    case StatusRecord::kSize:  // the client's acknowledgements need no answer
      if (session_ && (payload[0] == StatusRecord::kCloseAcknowledge ||
                       payload[0] == StatusRecord::kNoticeAcknowledge)) {
        co_return Next::kContinue;
      }
      co_return Next::kEnd;
    default:
      co_return Next::kEnd;
  }
}

asio::awaitable<AccountLoginCheck> ControlConnection::CheckAccount(
    const std::string& name, const std::string& password_md5) {
  // The server's local date, in the same YYYY-MM-DD form as an account's expiry date.
  std::string today = FormatLocalTime("%Y-%m-%d");
  if (context_.store != nullptr) {
    co_return co_await context_.store->Check(name, password_md5, std::move(today));
  }
  co_return context_.accounts.Check(name, password_md5, today);
}

// Tests the version, the lock-out, the password and the session table in that order, and the first
// refusal decides the answer. The connection's session state is set only after the last test, so a
// refused login leaves nothing for EndSession to undo.
asio::awaitable<ControlConnection::Next> ControlConnection::HandleLogin(const std::uint8_t* payload,
                                                                        std::size_t size) {
  std::optional<ReceivedLogin> login = ParseLoginRequest(payload, size);
  // A second login on a connection that already has a session ends the connection, which also ends
  // that session.
  if (!login || session_) co_return Next::kEnd;

  StatusRecord answer;
  answer.kind = StatusRecord::kLoginAnswer;
  answer.version_verdict = context_.settings.version_verdict;
  if (answer.version_verdict == StatusRecord::kMustUpgrade) {
    answer.result = StatusRecord::kUpgradeAnswer;
    Refuse(login->name, RefusalText(answer.result, false));
    Send(answer.Encode());
    co_return Next::kEndGracefully;
  }

  // An address locked out for its wrong passwords hears nothing else, right or wrong.
  LoginGuard::Verdict guarded;
  if (context_.login_guard != nullptr) guarded = context_.login_guard->Admit(source_);
  AccountLoginCheck check;
  if (guarded.locked_out) {
    // The account is not looked up and Failed is not called, so attempts during a lock-out neither
    // reach the store nor prolong it.
    check.result = kRefusedWrongPassword;
  } else {
    check = co_await CheckAccount(login->name, login->password_md5);
    // Only wrong passwords count against the address; a login refused for another reason leaves
    // its count alone.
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
    // Comes last because it takes a place in the table, which a later refusal would have to give
    // back. The mailbox goes along so that mail for the session reaches this connection.
    key = context_.sessions.Open(account.name, account.max_connections, mailbox_);
    if (!key) answer.result = kRefusedAlreadyLoggedIn;
  }
  if (answer.result != StatusRecord::kAccepted) {
    Refuse(login->name, RefusalText(answer.result, guarded.locked_out));
    // The answer is only queued below; Flush waits this long before sending it.
    pause_ = guarded.delay;
    Send(answer.Encode());
    co_return Next::kEndGracefully;
  }
  // Comes after the refusals, so a right password turned away by the session table does not clear
  // the address's failures.
  if (context_.login_guard != nullptr) context_.login_guard->Succeeded(source_);
  if (context_.log != nullptr) context_.log->Login(account.name, source_);

  // From here Deadline uses the session's limits instead of the open deadline, and EndSession has
  // something to close.
  session_ = key;
  accepted_.pending.Release();
  account_ = account.name;
  logged_in_at_ = Clock::now();
  timed_ = IsTimedAccountType(account.type);
  // Shared because the store is given it too and can charge part of the time while the session is
  // still running.
  if (timed_) spent_time_ = std::make_shared<SessionTime>(logged_in_at_);
  if (context_.store != nullptr) {
    context_.store->SessionStarted(account.name, context_.sessions.TrafficOf(key->id), spent_time_);
  }
  // Fixed at the login: with 90 seconds left at 1000 s it is 1090 s, and heartbeats do not move
  // it.
  if (timed_) time_runs_out_ = logged_in_at_ + std::chrono::seconds(account.remaining_seconds);

  answer.account_type = account.type;
  answer.max_connections = account.max_connections;
  if (timed_) {
    answer.remaining_seconds = account.remaining_seconds;
  } else {
    // Copies no more than the record's field holds, and no terminator.
    std::copy_n(account.expiry_date.begin(),
                std::min(account.expiry_date.size(), answer.expiry_date.size()),
                answer.expiry_date.begin());
  }
  answer.bandwidth = account.bandwidth;
  answer.session_id = key->id;
  answer.session_cookie = key->cookie;
  Send(answer.Encode());
  co_return Next::kContinue;
}

ControlConnection::Next ControlConnection::DeliverMail() {
  SessionMailbox::Mail mail = mailbox_->Take();
  // Notices are queued ahead of the close command, so the client is sent them before it is told to
  // go.
  for (const std::string& text : mail.notices) {
    Send(BuildNotice(text));
  }
  if (mail.close_reason) {
    end_reason_ = "close notice " + std::to_string(*mail.close_reason);
    Send(ShortCommand{ShortCommand::kClose, *mail.close_reason}.Encode());
    return Next::kEndGracefully;
  }
  return Next::kContinue;
}

void ControlConnection::Send(const std::uint8_t* payload, std::size_t size) {
  CommandBlock block;
  block.command = kCommandControl;
  outbox_.Append(block, payload, size);
}

void ControlConnection::EndSession() {
  // Run calls this and the destructor calls it again. The reset below makes the second call return
  // here, so the time is charged and the logout logged once.
  if (!session_) return;
  // With a store, the usage batches have charged part of the time already.
  const std::uint32_t spent = spent_time_ ? spent_time_->End(Clock::now()) : 0;
  // The store hears of every session's end, with 0 seconds for an untimed account; the local book
  // is touched for timed accounts only.
  if (context_.store != nullptr) {
    context_.store->EndSession(account_, spent);
  } else if (timed_) {
    context_.accounts.ChargeTime(account_, spent);
  }
  // The spent time is handed over before the table lets the session go, and the id is read before
  // the reset.
  context_.sessions.Close(session_->id);
  session_.reset();
  if (context_.log != nullptr) context_.log->Logout(account_, source_, end_reason_);
}

void ControlConnection::Refuse(std::string_view account, std::string_view reason) {
  if (context_.log != nullptr) context_.log->Refusal(account, source_, reason);
}

}  // namespace halyard
