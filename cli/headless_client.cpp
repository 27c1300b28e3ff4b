#include "cli/headless_client.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "cli/console_lines.h"
#include "cli/exit_status.h"
#include "settings/app_config.h"
#include "tunnel/client_version.h"
#include "tunnel/service_events.h"
#include "tunnel/session_client.h"
#include "tunnel/timings.h"

namespace halyard {

namespace {

constexpr char kLockFileName[] = "halyard-cli.lock";
constexpr char kNoServerChosen[] =
    "no proxy server to log in to: server.dat names none (fetch the list with "
    "`halyard-cli servers --refresh`)";

// How long the end waits, after the exit delay, for a logout still on its way: the logout
// thread pauses before it sends, and a client that ended first would drop the logout.
constexpr std::chrono::milliseconds kLogoutWait{5000};
// A timer of this front end's own; the ids below are service control's and the session's.
constexpr int kExitLimitTimer = 100;

bool IsLoggedIn(unsigned char login_result) {
  return login_result == kLoginOk || login_result == kLoginNewerVersion;
}

std::string Caption() {
  char caption[64];
  std::snprintf(caption, sizeof(caption), "Halyard v%x.%x.%x.%x%s BETA", ClientVersion[0],
                ClientVersion[1], ClientVersion[2], ClientVersion[3], BuildTag);
  return caption;
}

}  // namespace

HeadlessClient::HeadlessClient(ClientFiles files)
    : service_(RunningConfig()),
      control_(view_, loop_, service_.parts(), std::move(files), RunningConfig()),
      signals_([this] {
        stop_signalled_ = true;
        view_.CancelPrompt();
        loop_.Post([this] { BeginExit(); });
      }) {
  loop_.SetEventHandler([this](const ServiceEvent& event) { OnEvent(event); });
}

int HeadlessClient::Run() {
  PrintLine("", Caption());
  loop_.Post([this] { Launch(); });
  return loop_.Run();
}

void HeadlessClient::Launch() {
  control_.Initialize();  // starts the service itself when auto_login is set
  if (RunningConfig().auto_login == 0) control_.StartProxyService();
  if (stop_signalled_ || control_.LoginInProgress()) return;
  // The start was refused by its checks or abandoned at the prompt; nothing will start it. The
  // one refusal service control shows no message for is a server without a port.
  if (control_.current_server().ports[0] == 0) PrintLine(kMessageLabel, kNoServerChosen);
  loop_.Quit(view_.terminal_missing() ? kExitNoTerminal : kExitRefused);
}

void HeadlessClient::OnEvent(const ServiceEvent& event) {
  control_.OnServiceEvent(event);
  switch (event.code) {
    case EVT_LOGIN_RESULT:
      if (exiting_) break;
      // A login whose listeners failed is logged out; the end comes with EVT_LOGGED_OUT.
      if (!IsLoggedIn(event.ByteCode()) && !control_.ReconnectPending()) EndAtRest();
      break;
    case EVT_SESSION_LOST:
      if (!exiting_ && !control_.StopRequested() && !control_.ReconnectPending()) EndAtRest();
      break;
    case EVT_LOGGED_OUT:
      logged_out_ = true;
      if (exiting_) {
        FinishExitOnceLoggedOut();
      } else {
        EndAtRest();
      }
      break;
    default:
      break;
  }
}

void HeadlessClient::EndAtRest() { loop_.Quit(kExitRefused); }

void HeadlessClient::BeginExit() {
  if (exiting_) return;
  exiting_ = true;
  logged_out_ = false;
  logout_expected_ = !service_.session().IsIdle();  // the exit logs out
  loop_.SetTimer(kExitLimitTimer, CurrentTimings().exit_delay + kLogoutWait,
                 [this] { loop_.Quit(kExitDone); });
  control_.ExitClient([this] {
    exit_delay_over_ = true;
    FinishExitOnceLoggedOut();
  });
}

void HeadlessClient::FinishExitOnceLoggedOut() {
  if (!exit_delay_over_) return;
  SessionPort& session = service_.session();
  if (!logout_expected_ && !session.IsIdle()) {
    // A login that was still running at the exit command has come through since.
    session.Logout();
    logout_expected_ = true;
  }
  if (logout_expected_ && !logged_out_) return;
  loop_.KillTimer(kExitLimitTimer);
  loop_.Quit(kExitDone);
}

int RunHeadlessClient() {
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::current_path(error);
  if (error) {
    PrintLine(kMessageLabel, "代理客户端初始化失败!");
    return kExitNotAlone;
  }
  const InstanceClaim claim = ClaimSingleInstance((folder / kLockFileName).string());
  if (!claim.instance) {
    PrintLine(kMessageLabel, claim.message);
    return kExitNotAlone;
  }
  StopSignals::Block();
  HeadlessClient client(ClientFilesIn(folder.string()));
  return client.Run();
}

}  // namespace halyard
