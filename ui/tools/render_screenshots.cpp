// Renders the windows of a real run into PNG files, for people to check the layout
// (scripts/screenshots.sh runs it under Xvfb against a running halyard-server): the main window
// logs in from the folder it is given, a command of the caller's makes traffic through the
// proxy ports and has the service push a notice, and then the main window's four pages, the
// settings dialog's four pages, the login dialog and the notice balloon are taken as they are.
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QPixmap>
#include <QProcess>
#include <cstdio>
#include <string>

#include "control/desktop/client_folder.h"
#include "ui/halyard_application.h"
#include "ui/login_dialog.h"
#include "ui/main_window.h"
#include "ui/settings_dialog.h"

namespace halyard {
namespace {

// Message boxes are not part of the pictures: their texts go to the terminal.
class PrintingPrompter final : public Prompter {
 public:
  void Inform(QWidget*, const std::string& text) override {
    std::fprintf(stderr, "message: %s\n", text.c_str());
  }
  bool Ask(QWidget*, const std::string& question) override {
    std::fprintf(stderr, "question: %s\n", question.c_str());
    return false;
  }
};

bool Shoot(QWidget& widget, const QDir& out, const QString& name) {
  widget.show();
  QApplication::processEvents();
  const QString path = out.filePath(name + QStringLiteral(".png"));
  if (widget.grab().save(path, "PNG")) {
    std::printf("%s\n", qPrintable(path));
    return true;
  }
  std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
  return false;
}

// Lets the window work until `done` holds or `limit` runs out; true when it holds.
template <typename Condition>
bool RunUntil(Condition done, int limit_ms) {
  QDeadlineTimer deadline(limit_ms);
  while (!done() && !deadline.hasExpired()) {
    QApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  return done();
}

void Settle(int ms) {
  RunUntil([] { return false; }, ms);
}

int Render(const QDir& out, const std::string& folder, const QString& after_login) {
  PreparedFolder prepared = PrepareClientFolder(folder);
  if (!prepared.files) {
    std::fprintf(stderr, "%s\n", prepared.problem.c_str());
    return 1;
  }
  const ClientFiles files = *prepared.files;
  PrintingPrompter prompter;
  bool ok = true;

  // auto_login in the folder's config.ini starts the login as the window opens.
  MainWindow window(prompter, files);
  window.ShowAtLaunch();
  const QString logged_in = QString::fromUtf8("登录账号");
  if (!RunUntil([&] { return window.status_text().contains(logged_in); }, 30'000)) {
    std::fprintf(stderr, "the window did not log in: %s\n", qPrintable(window.status_text()));
    return 1;
  }
  QProcess hook;
  hook.setProcessChannelMode(QProcess::ForwardedChannels);
  hook.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), after_login});
  if (!RunUntil([&] { return hook.state() == QProcess::NotRunning; }, 60'000) ||
      hook.exitStatus() != QProcess::NormalExit || hook.exitCode() != 0) {
    std::fprintf(stderr, "the command after the login failed\n");
    hook.kill();
    hook.waitForFinished(5000);
    return 1;
  }
  // The notice the command had the service push, and the connection page's next refresh.
  ok = RunUntil([&] { return window.balloon().isVisible(); }, 10'000) && ok;
  Settle(1500);
  ok = Shoot(window.balloon(), out, QStringLiteral("notice")) && ok;
  window.balloon().hide();

  const char* pages[] = {"main-connections", "main-run-log", "main-account", "main-about"};
  for (int page = 0; page < 4; ++page) {
    window.tabs().setCurrentIndex(page);
    ok = Shoot(window, out, QString::fromLatin1(pages[page])) && ok;
  }

  {
    ServerEntry chosen = window.control().current_server();
    SettingsDialog settings(prompter, files, chosen, &window);
    // The server page measures the servers' latency in the background; give it a moment.
    Settle(500);
    const char* setup_pages[] = {"settings-server", "settings-account", "settings-network",
                                 "settings-routing"};
    for (int page = 0; page < 4; ++page) {
      settings.tabs().setCurrentIndex(page);
      ok = Shoot(settings, out, QString::fromLatin1(setup_pages[page])) && ok;
    }
  }
  {
    LoginDialog login(prompter, RunningConfig().usr_name, &window);
    ok = Shoot(login, out, QStringLiteral("login")) && ok;
  }

  // Leaves as the exit button does: logged out before the end.
  window.OnExit();
  RunUntil([&] { return window.ended(); }, 15'000);
  return ok ? 0 : 1;
}

}  // namespace
}  // namespace halyard

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  halyard::HalyardApplication::UseInterfaceFont();
  const QStringList arguments = QApplication::arguments();
  if (arguments.size() != 6 || arguments[2] != QStringLiteral("--folder") ||
      arguments[4] != QStringLiteral("--after-login")) {
    std::fprintf(stderr, "usage: %s OUTPUT_FOLDER --folder CLIENT_FOLDER --after-login COMMAND\n",
                 argv[0]);
    return 2;
  }
  QDir out(arguments[1]);
  if (!out.mkpath(QStringLiteral("."))) return 1;
  return halyard::Render(out, arguments[3].toStdString(), arguments[5]);
}
