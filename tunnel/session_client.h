#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/event_target.h"
#include "platform/wake_flag.h"
#include "tunnel/envelope.h"
#include "tunnel/packet_writer.h"
#include "tunnel/running_listener.h"
#include "tunnel/shared_socket.h"

namespace halyard {

// Login result codes (one byte, event::LoginResult). Other values are the server's refusal
// code.
enum LoginResult : std::uint8_t {
  kLoginOk = 0,
  kLoginUpgradeRequired = 33,
  kLoginNewerVersion = 34,
  kLoginOtherVerdict = 37,
  kLoginNoAnswer = 249,
  kLoginNoSocket = 252,  // the system gave no socket for the connect
  kLoginSendFailed = 253,
  kLoginConnectFailed = 254,  // the server could not be reached
  kLoginFailed = 255,
};

// Outcome of a logout (event::LoggedOut).
enum LogoutResult : std::uint8_t { kLogoutSent = 0, kLogoutNoConnection = 1, kLogoutFailed = 2 };

// Disconnect reason of a session that ended without a close notice from the server.
inline constexpr std::uint8_t kReasonConnectionLost = 170;

// The values a relay copies into every command block it sends.
struct SessionTicket {
  SessionId session_id{};
  SessionCookie session_cookie{};
};

// The one login session with the chosen proxy server: the login, the control connection
// with its heartbeats, notices and close notice, the logout, and the clean-up that stops the
// session's listeners. It reports to an EventTarget, which must outlive it and whose thread
// runs HeartbeatTick.
//
// It owns its threads (one session thread per Start, one logout thread per Logout); the
// destructor closes the control connection, which wakes them, and joins them.
class SessionClient {
 public:
  SessionClient();  // finds the local host address once
  ~SessionClient();
  SessionClient(const SessionClient&) = delete;
  SessionClient& operator=(const SessionClient&) = delete;

  // The server, report target and account for the logins that follow. `server_name` is the
  // chosen server's name for the account text.
  void Configure(std::uint32_t server_ip, std::uint16_t server_port, EventTarget* report_target,
                 std::string user_name, std::string password_md5, std::string server_name);

  // Starts the session thread: login, event::LoginResult, then the session. False (and nothing
  // started) while the previous session thread is still at work.
  bool Start();
  // The login exchange; a LoginResult or a refusal code. Runs on the session thread. Only
  // 0 and 34 leave the connection open: a failed login closes it, and an accepted login that
  // cannot go on (37, or one cancelled) is logged out first.
  std::uint8_t Login();
  // Ends the login in progress at once: no login completes after this call. The session
  // thread logs out when its login request has gone out (the service may have accepted it, or
  // may still), closes the connection, leaves the session idle and only then posts its
  // event::LoginResult, which is kLoginFailed whatever the service answered. False when no login
  // is in progress: none was started, it has ended, or it came through and the session runs
  // (which Logout ends).
  bool CancelLogin();
  // True while no session runs (also while a login is in progress).
  bool IsIdle() const;
  // Sends a status record {kind, result} as an acknowledgement: 0 when sent or when there is
  // no connection, -1 when the wait or the send failed.
  int SendStatus(std::uint8_t kind, std::uint8_t result);
  // Starts the logout thread, which posts event::LoggedOut. False when a logout is still running.
  bool Logout();
  // Registers a started listener with the running session; false for a missing listener. A
  // listener that comes after its session ended is stopped at once (and refused).
  bool AddRunningListener(RunningListener* listener);
  // The end of a session: stops the listeners, clears the account values, posts
  // event::SessionLost with `reason`. Called by the session thread.
  void EndSession(std::uint8_t reason);
  // The heartbeat timer's tick, on the report target's thread.
  void HeartbeatTick();
  // Checks at once that the running session still carries (after a resume or a network
  // change): sends a heartbeat and, when no answer comes within the check wait, ends the
  // session as the heartbeat limit does. On the report target's thread; false when no session
  // runs. A check already waiting for its answer covers this one.
  bool CheckSession();
  // The last session was ended by a check that found it dead.
  bool EndedByCheck() const { return ended_by_check_.load(); }

  // True when the session `ticket` belongs to has ended or is ending: no session runs, another
  // one has taken its place, or its control connection is closed, hung up or failed. The
  // connection is polled for up to `wait`, never read from. Any thread.
  bool SessionEnding(const SessionTicket& ticket, std::chrono::milliseconds wait) const;

  // Read by the listeners and the relays while a session runs.
  SessionTicket Ticket() const;
  std::uint16_t MaxConnections() const { return max_connections.load(); }
  std::uint32_t ConnectionBandwidth() const { return connection_bandwidth.load(); }
  std::uint32_t ServerIp() const;
  std::uint16_t ServerPort() const;

 private:
  struct Settings {
    std::uint32_t server_ip = 0;
    std::uint16_t server_port = 0;
    EventTarget* report_target = nullptr;
    std::string user_name;
    std::string password_md5;
    std::string server_name;
  };

  Settings CurrentSettings() const;
  // The exchange, then what its result asks of the connection (see Login).
  std::uint8_t LoginWith(const Settings& settings);
  // The login exchange itself; it leaves the connection as it is. `request_sent` tells
  // whether the login request went out.
  std::uint8_t ExchangeLogin(const Settings& settings, bool& request_sent);
  // Handles the answer to the hello or to the login request. Returns true to read the next
  // answer, false with `result` set when the login is over.
  bool HandleLoginAnswer(const Settings& settings, const std::uint8_t* payload,
                         std::uint8_t& result, bool& request_sent);
  std::uint8_t AcceptLogin(const Settings& settings, const std::uint8_t* payload);
  // The login phase is over, whatever its outcome; true when it was cancelled. From here on
  // CancelLogin refuses.
  bool EndLoginPhase();
  bool LoginCancelled() const { return login_cancelled_.load(); }
  // Ends a login that must not go on: the logout when `log_out`, then the close; the session
  // is left idle without account values.
  void SignOff(const Settings& settings, bool log_out);
  void RunSession();
  void KeepAlive(const Settings& settings);
  // One server packet of a running session; false when it ends the session.
  bool HandleSessionPacket(const Settings& settings, const std::uint8_t* payload,
                           std::size_t length, std::uint8_t& reason);
  void SendHeartbeat(const Settings& settings);
  // The check's answer deadline (the check timer's one tick).
  void CheckExpired();
  // Replaces the check timer (an empty Timer stops it); from either thread.
  void SetCheckTimer(Timer timer);
  // Ends the running session from the report target's thread, as the heartbeat limit does.
  void GiveUpSession(const Settings& settings);
  // Ends the running session a check found dead, with `line` in the run log. The connection is
  // kept (see abandoned_control_).
  void EndCheckedSession(const Settings& settings, std::string line);
  // Resets the connection of a session a check gave up, now that the server can be reached.
  void ResetAbandonedControl();
  // Runs a tick of the report target's timers unless the destructor has begun.
  template <typename Tick>
  void RunTick(Tick tick);
  // Sends one heartbeat and counts it as unanswered. A failed send closes the connection and
  // leaves the errno value in `error`.
  FlushResult::Status SendHeartbeatPacket(int* error = nullptr);
  void RunLogout();
  // Sends the logout on the control connection; a LogoutResult.
  std::uint8_t SendLogout(const Settings& settings);

  // Sends one command-4 packet on the control connection after the writable wait (by default
  // the control wait).
  FlushResult SendControl(const std::uint8_t* payload, std::size_t length,
                          std::optional<std::chrono::milliseconds> writable_wait = {});
  // Refused once the destructor has begun or the login was cancelled.
  bool AttachControl(Socket socket);
  // False when cut short by the destructor or, when `cancellable`, by CancelLogin.
  bool Pause(std::chrono::milliseconds duration, bool cancellable = false);
  bool ShuttingDown();
  void ClearTicket();
  void ClearAccountValues();

  static void Post(const Settings& settings, ServiceEvent event);
  static void Log(const Settings& settings, std::string line);

  const std::uint32_t local_address_;

  mutable std::mutex settings_mutex_;
  Settings settings_;

  SharedSocket control_socket;
  std::atomic<bool> stopped{true};
  std::atomic<int> unanswered_heartbeats{0};
  // A check waits for a heartbeat answer; the session thread clears it with the answer.
  std::atomic<bool> check_pending_{false};
  std::atomic<bool> ended_by_check_{false};
  std::mutex check_timer_mutex_;
  Timer check_timer_;
  // The connection of the last session a check found dead. Its end (sent while the path was
  // cut) may not have reached the server, which then holds the account as logged in and refuses
  // the next login for as long as it waits for a silent client. So the next login that reaches
  // the server first resets it: the reset goes out on a path that works.
  std::mutex abandoned_mutex_;
  Socket abandoned_control_;
  std::atomic<std::uint16_t> max_connections{0};
  std::atomic<std::uint32_t> connection_bandwidth{0};

  mutable std::mutex ticket_mutex_;
  SessionId session_id{};
  SessionCookie session_cookie{};

  std::mutex listeners_mutex_;
  std::vector<RunningListener*> running_listeners_;

  // Lifetime of the threads and of the heartbeat ticks in progress.
  std::mutex lifetime_mutex_;
  std::condition_variable lifetime_changed_;
  bool shutting_down_ = false;
  int ticks_in_flight_ = 0;
  // A login runs on the session thread, from Start to EndLoginPhase; it was cancelled. Written
  // under lifetime_mutex_, so that a cancel wakes the login's pause and never misses the
  // connection being attached.
  bool login_running_ = false;
  std::atomic<bool> login_cancelled_{false};
  // Raised by a cancel and by the destructor: a connect to the server in progress ends at once
  // instead of running to the system's connect time-out.
  WakeFlag connect_interrupt_;

  std::mutex threads_mutex_;  // Start / Logout / destructor
  std::atomic<bool> session_busy_{false};
  std::atomic<bool> logout_busy_{false};
  std::thread session_thread_;
  std::thread logout_thread_;
};

}  // namespace halyard
