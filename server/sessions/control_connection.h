#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/posix/stream_descriptor.hpp>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "server/accepted_connection.h"
#include "server/limit_log.h"
#include "server/server_limits.h"
#include "server/server_timings.h"
#include "server/service_log.h"
#include "server/sessions/account_book.h"
#include "server/sessions/login_guard.h"
#include "server/sessions/protocol_codes.h"
#include "server/sessions/session_mailbox.h"
#include "server/sessions/session_table.h"
#include "server/store/store_accounts.h"
#include "tunnel/control_messages.h"
#include "tunnel/packet_decoder.h"
#include "tunnel/packet_writer.h"

namespace halyard {

struct ControlSettings {
  std::uint8_t version_verdict = StatusRecord::kVersionCurrent;  // of every login answer
  ServerTimings timings;
  ServerLimits limits;
};

// What control connections share: the server's accounts and sessions, its settings and
// where limit hits are reported (nowhere when null).
struct ControlContext {
  AccountBook& accounts;
  SessionTable& sessions;
  ControlSettings settings;
  LoginGuard* login_guard = nullptr;  // none: wrong passwords are not slowed down
  ServiceLog* log = nullptr;          // none: nothing is logged
  LimitLog* limit_log = nullptr;
  StoreAccounts* store = nullptr;  // none: the accounts are `accounts`, the sessions local
};

// When a connection accepted at `connected_at` must have logged in or opened its relay.
std::chrono::steady_clock::time_point OpenDeadline(
    const ControlSettings& settings, std::chrono::steady_clock::time_point connected_at);

// The server's side of one control connection, from its first packet to its end: answers
// the hello, the login request and the heartbeats, takes the acknowledgements, delivers the
// operator's notices and close notices, ends a timed account's session when its time is up,
// and ends the session at the client's logout. Anything else ends the connection.
class ControlConnection {
 public:
  // `accepted`: the connection's peer, connect time and pending ticket, released at the login.
  ControlConnection(const ControlContext& context, asio::ip::tcp::socket& socket,
                    AcceptedConnection& accepted);
  // Also when the server's stop ends the connection in a wait: the session ends with it.
  ~ControlConnection() { EndSession(); }
  ControlConnection(const ControlConnection&) = delete;
  ControlConnection& operator=(const ControlConnection&) = delete;

  // Serves the connection on its event loop from its first packet (`first` and its payload)
  // on. The session (if any) is closed at the end; the caller closes the socket.
  asio::awaitable<void> Run(const CommandBlock& first, const std::uint8_t* payload,
                            std::size_t size);

 private:
  using Clock = std::chrono::steady_clock;
  enum class Next { kContinue, kEnd, kEndGracefully };

  asio::awaitable<Next> Step();
  // Waits out a pause before an answer, then sends what the handling queued. `next`: what
  // the handling asked for; kEnd instead when an answer that should go on did not go out.
  asio::awaitable<Next> Flush(Next next);
  asio::awaitable<Next> Handle(const CommandBlock& block, const std::uint8_t* payload,
                               std::size_t size);
  asio::awaitable<Next> HandleLogin(const std::uint8_t* payload, std::size_t size);
  // The account's answer to a login, from the store when there is one.
  asio::awaitable<AccountLoginCheck> CheckAccount(const std::string& name,
                                                  const std::string& password_md5);
  Next DeliverMail();
  Next OnDeadline(Clock::time_point now);
  Clock::time_point Deadline() const;
  // Queues a packet; the next Flush sends it.
  void Send(const std::uint8_t* payload, std::size_t size);
  template <std::size_t N>
  void Send(const std::array<std::uint8_t, N>& payload) {
    Send(payload.data(), payload.size());
  }
  void EndSession();
  void Refuse(std::string_view account, std::string_view reason);

  const ControlContext& context_;
  asio::ip::tcp::socket& socket_;
  PacketDecoder decoder_;  // takes just each packet's bytes
  AcceptedConnection& accepted_;
  std::shared_ptr<SessionMailbox> mailbox_;
  asio::posix::stream_descriptor wake_;  // the mailbox's signal
  PacketWriter outbox_{/*from_client=*/false};
  std::chrono::milliseconds pause_{0};  // before the queued answer goes out
  Clock::time_point connected_at_;
  Clock::time_point last_input_;
  std::optional<Clock::time_point> part_started_;  // a packet came in part, from then on
  Clock::time_point logged_in_at_;
  std::optional<SessionKey> session_;
  std::string account_;
  std::uint32_t source_ = 0;
  std::string end_reason_ = "connection lost";
  bool timed_ = false;
  std::shared_ptr<SessionTime> spent_time_;  // a timed account's
  std::optional<Clock::time_point> time_runs_out_;
};

}  // namespace halyard
