#include "cli/headless_client.h"

#include <string>
#include <utility>

#include "cli/console_lines.h"
#include "cli/exit_status.h"
#include "control/desktop/client_folder.h"
#include "control/state/login_result.h"
#include "proxy/proxy_stats.h"
#include "settings/app_config.h"

namespace halyard {

namespace {

constexpr char kNoServerChosen[] =
    "no proxy server to log in to: server.dat names none (fetch the list with "
    "`halyard-cli servers --refresh`)";

}  // namespace

HeadlessClient::HeadlessClient(ClientFiles files, std::chrono::seconds figures_period)
    : usage_(files.folder, &loop_),
      service_(RunningConfig(), files.folder),
      control_(view_, loop_, service_.parts(), std::move(files), RunningConfig()),
      exit_(loop_, control_, service_.session(), [this] { loop_.Quit(kExitDone); }),
      figures_(loop_, figures_period, GlobalProxyStats()),
      signals_([this] {
        stop_signalled_ = true;
        view_.CancelPrompt();
        loop_.Post([this] { exit_.Begin(ExitSequence::Trigger::kExitCommand); });
      }) {
  loop_.SetEventHandler([this](const ServiceEvent& event) { OnEvent(event); });
}

int HeadlessClient::Run() {
  PrintLine("", ClientCaption());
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

void HeadlessClient::OnEvent(const ServiceEvent& happened) {
  control_.OnServiceEvent(happened);
  exit_.OnServiceEvent(happened);
  if (exit_.exiting()) return;
  VisitEvent(
      happened,
      [this](const event::LoginResult& result) {
        // A login whose listeners failed is logged out; the end comes with its LoggedOut.
        if (!IsLoggedIn(result.code) && !control_.ReconnectPending()) EndAtRest();
      },
      [this](const event::SessionLost&) {
        if (!control_.StopRequested() && !control_.ReconnectPending()) EndAtRest();
      },
      [this](const event::LoggedOut&) { EndAtRest(); },
      // Service control shows these.
      Ignore<event::RunLogLine, event::AccountInfo, event::ServerNotice, event::ErrorMessage,
             event::ServerListMessage, event::ServerListDate, event::ServerListStored,
             event::NetworkChanged>{});
}

void HeadlessClient::EndAtRest() { loop_.Quit(kExitRefused); }

int RunHeadlessClient(const std::string& folder, std::chrono::seconds figures_period) {
  PreparedFolder prepared = PrepareClientFolder(folder);
  if (!prepared.files) {
    PrintLine(kMessageLabel, kClientInitFailed);
    PrintLine(kMessageLabel, prepared.problem);
    return kExitNotAlone;
  }
  const InstanceClaim claim = ClaimClientFolder(*prepared.files);
  if (!claim.instance) {
    PrintLine(kMessageLabel, claim.message);
    return kExitNotAlone;
  }
  StopSignals::Block();
  HeadlessClient client(std::move(*prepared.files), figures_period);
  return client.Run();
}

}  // namespace halyard
