#include "ui/halyard_application.h"

#include <QApplication>

#include "control/client_startup.h"
#include "platform/single_instance.h"
#include "ui/main_window.h"
#include "ui/qt_translations.h"

namespace halyard {

namespace {

constexpr int kExitDone = 0;
constexpr int kExitNotStarted = 1;

}  // namespace

std::string HalyardApplication::InstanceLockPath() {
  return SingleInstance::RuntimeLockPath("Halyard");
}

int HalyardApplication::Run() {
  InstallQtTranslations();
  const InstanceClaim claim = ClaimSingleInstance(InstanceLockPath());
  if (!claim.instance) {
    prompter_.Inform(nullptr, claim.message);
    return kExitNotStarted;
  }
  ClientFiles files = ClientFilesInCurrentFolder();
  if (files.config_path.empty()) {
    prompter_.Inform(nullptr, kClientInitFailed);
    return kExitNotStarted;
  }
  // The window lives in the tray while hidden: closing a message box must not end the client.
  QApplication::setQuitOnLastWindowClosed(false);
  MainWindow window(prompter_, std::move(files));
  // An exit can only have ended the window this early from a login prompt at launch.
  if (window.ended()) return kExitDone;
  QObject::connect(&window, &QDialog::finished, qApp, [] { QApplication::quit(); });
  window.ShowAtLaunch();
  QApplication::exec();
  return kExitDone;
}

}  // namespace halyard
