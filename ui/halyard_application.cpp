#include "ui/halyard_application.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QStringList>
#include <cstdio>

#include "control/desktop/client_folder.h"
#include "ui/main_window.h"
#include "ui/qt_translations.h"
#include "ui/show_requests.h"

namespace halyard {

namespace {

constexpr int kExitDone = 0;
constexpr int kExitNotStarted = 1;
// The size of the interface font: the main window's; the dialogs set their own sizes.
constexpr int kInterfacePointSize = 9;

}  // namespace

QString HalyardApplication::InterfaceFamily() {
  // Noto Sans CJK is what the package depends on; the regional builds share one design. Its
  // "Mono" build must not be taken: its Latin letters are of fixed width.
  static const QStringList kFamilies = {"Noto Sans CJK SC", "Noto Sans CJK TC", "Noto Sans CJK JP",
                                        "Noto Sans CJK KR", "Noto Sans CJK HK"};
  const QStringList installed = QFontDatabase::families();
  for (const QString& family : kFamilies) {
    if (installed.contains(family, Qt::CaseInsensitive)) return family;
  }
  return {};
}

void HalyardApplication::UseInterfaceFont() {
  QFont font = QApplication::font();
  const QString family = InterfaceFamily();
  if (!family.isEmpty()) font.setFamilies({family});
  font.setPointSize(kInterfacePointSize);
  QApplication::setFont(font);
}

void HalyardApplication::Refuse(const std::string& text) {
  std::fprintf(stderr, "halyard: %s\n", text.c_str());
  std::fflush(stderr);
  prompter_.Inform(nullptr, text);
}

int HalyardApplication::Run() {
  InstallQtTranslations();
  UseInterfaceFont();
  PreparedFolder prepared = PrepareClientFolder(folder_);
  if (!prepared.files) {
    std::fprintf(stderr, "halyard: %s\n", prepared.problem.c_str());
    Refuse(kClientInitFailed);
    return kExitNotStarted;
  }
  const InstanceClaim claim = ClaimClientFolder(*prepared.files);
  const QString show_requests_path = ShowRequestPath(prepared.files->folder);
  if (!claim.instance) {
    RequestShow(show_requests_path);  // the running window comes forward behind the message
    Refuse(claim.message);
    return kExitNotStarted;
  }
  // The window lives in the tray while hidden: closing a message box must not end the client.
  QApplication::setQuitOnLastWindowClosed(false);
  MainWindow window(prompter_, std::move(*prepared.files));
  // An exit can only have ended the window this early from a login prompt at launch.
  if (window.ended()) return kExitDone;
  QObject::connect(&window, &QDialog::finished, qApp, [] { QApplication::quit(); });
  window.ShowAtLaunch(hidden_);
  ShowRequestServer show_requests(show_requests_path, [&window] { window.ShowAndRaise(); });
  QApplication::exec();
  return kExitDone;
}

}  // namespace halyard
