/*
 * Brings the client up in a fixed order: claim the single-instance lock, find the client files,
 * build the main window, then run the Qt event loop. If either of the first two steps fails, the
 * user gets a message box and the exit status is 1.
 */
#include "ui/halyard_app.h"

#include <QApplication>

#include "control/client_startup.h"
#include "platform/single_instance.h"
#include "ui/main_dlg.h"

namespace halyard {

namespace {

constexpr int kExitDone = 0;
constexpr int kExitNotStarted = 1;
constexpr char kInitFailed[] = "代理客户端初始化失败!";

}  // namespace

std::string CHalyardApp::InstanceLockPath() { return SingleInstance::RuntimeLockPath("Halyard"); }

int CHalyardApp::InitInstance() {
  const InstanceClaim claim = ClaimSingleInstance(InstanceLockPath());
  if (!claim.instance) {
    prompter_.Inform(nullptr, claim.message);
    return kExitNotStarted;
  }
  ClientFiles files = ClientFilesInCurrentFolder();
  if (files.config_path.empty()) {
    prompter_.Inform(nullptr, kInitFailed);
    return kExitNotStarted;
  }
  // The window lives in the tray while hidden: closing a message box must not end the client.
  QApplication::setQuitOnLastWindowClosed(false);
  CMainDlg window(prompter_, std::move(files));
  // `finished` is what ends exec() below, since closing the last window no longer does.
  QObject::connect(&window, &QDialog::finished, qApp, [] { QApplication::quit(); });
  window.OnInitDialog();
  window.ShowAtLaunch();
  QApplication::exec();
  return kExitDone;
}

}  // namespace halyard
