// Renders the connection page and the tray tip during a real transfer (scripts/screenshots.sh
// runs it under Xvfb): the window logs in to a halyard-server it starts on loopback, and a
// download with a changing pace, plus a small upload, goes through its SOCKS5 port to a
// local destination for most of a minute, so the speeds, the totals and the graph show real
// figures. Before that, the settings as a first run opens them on an empty folder; after it,
// an outage: the service is stopped, the window reconnects in vain, and the service is
// started again on the same port. The account is a timed one, so the account page counts its
// time down. With a window manager the windows are taken from the screen, frame and all.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QToolTip>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "control/client_startup.h"
#include "control/state/service_view.h"
#include "platform/net.h"
#include "platform/wait.h"
#include "settings/app_config.h"
#include "settings/config_store.h"
#include "settings/md5_digest.h"
#include "settings/server_file.h"
#include "ui/halyard_application.h"
#include "ui/main_window.h"
#include "ui/resources.h"
#include "ui/run_log_page.h"
#include "ui/settings_dialog.h"

namespace halyard {
namespace {

using namespace std::chrono_literals;
using std::chrono::steady_clock;

constexpr auto kTransfer = 50s;
constexpr std::uint32_t kLoopback = 0x0100007Fu;  // 127.0.0.1 in network byte order

class PrintingPrompter final : public Prompter {
 public:
  void Inform(QWidget*, const std::string& text) override {
    std::fprintf(stderr, "message: %s\n", text.c_str());
  }
  bool Ask(QWidget*, const std::string&) override { return false; }
};

std::uint16_t PortOf(const Socket& socket) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

std::uint16_t FreePort() { return PortOf(ListenTcp(kLoopback, 0, 1, nullptr)); }

// The download's pace over time, in bytes per second: a climb, a fast stretch, a pause, a
// burst and a steady tail, as browsing and a download would look.
double PaceAt(double second) {
  if (second < 8) return 150e3 + second * 60e3;
  if (second < 18) return 1.6e6;
  if (second < 23) return 0;
  if (second < 26) return 3.2e6;
  if (second < 38) return 450e3 + 250e3 * ((static_cast<int>(second) % 4) < 2 ? 1 : -1);
  return 900e3;
}

// The destination: sends to its one connection at PaceAt's rate until the time is up and
// takes what comes back.
void ServeDestination(Socket listener) {
  if (WaitForEvents(listener.fd(), POLLIN, 30s) != WaitResult::kReady) return;
  Socket connection(::accept(listener.fd(), nullptr, nullptr));
  if (!connection) return;
  std::vector<char> chunk(16 * 1024, 'x');
  std::vector<char> sink(64 * 1024);
  const steady_clock::time_point began = steady_clock::now();
  double owed = 0;
  steady_clock::time_point last = began;
  for (steady_clock::time_point now = began; now - began < kTransfer; now = steady_clock::now()) {
    owed += PaceAt(std::chrono::duration<double>(now - began).count()) *
            std::chrono::duration<double>(now - last).count();
    last = now;
    while (owed >= static_cast<double>(chunk.size())) {
      if (SendAll(connection.fd(), chunk.data(), chunk.size()) <= 0) return;
      owed -= static_cast<double>(chunk.size());
    }
    while (WaitForEvents(connection.fd(), POLLIN, 0ms) == WaitResult::kReady) {
      if (ReceiveOnce(connection.fd(), sink.data(), sink.size()) <= 0) return;
    }
    std::this_thread::sleep_for(20ms);
  }
}

// The application: a SOCKS5 CONNECT to the destination, then it reads everything and sends a
// little every tenth of a second.
void RunApplication(std::uint16_t socks_port, std::uint16_t destination_port) {
  Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_in proxy = Ipv4SocketAddress(kLoopback, socks_port);
  if (!socket ||
      ::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&proxy), sizeof proxy) != 0) {
    return;
  }
  const unsigned char greeting[] = {5, 1, 0};
  const unsigned char request[] = {5,
                                   1,
                                   0,
                                   1,
                                   127,
                                   0,
                                   0,
                                   1,
                                   static_cast<unsigned char>(destination_port >> 8),
                                   static_cast<unsigned char>(destination_port & 0xFF)};
  unsigned char answer[12];
  if (SendAll(socket.fd(), greeting, sizeof greeting) <= 0 ||
      ReceiveOnce(socket.fd(), answer, 2) != 2 ||
      SendAll(socket.fd(), request, sizeof request) <= 0) {
    return;
  }
  std::vector<char> buffer(64 * 1024);
  std::vector<char> upload(6 * 1024, 'y');
  const steady_clock::time_point began = steady_clock::now();
  steady_clock::time_point next_upload = began;
  while (steady_clock::now() - began < kTransfer + 5s) {
    if (WaitForEvents(socket.fd(), POLLIN, 20ms) == WaitResult::kReady &&
        ReceiveOnce(socket.fd(), buffer.data(), buffer.size()) <= 0) {
      return;  // the destination ended
    }
    if (steady_clock::now() >= next_upload) {
      if (SendAll(socket.fd(), upload.data(), upload.size()) <= 0) return;
      next_upload += 100ms;
    }
  }
}

// Runs the window's event loop until `done` holds or `limit` has passed.
template <typename Done>
bool ProcessUntil(Done done, std::chrono::milliseconds limit) {
  QElapsedTimer waited;
  waited.start();
  while (!done()) {
    if (waited.elapsed() > limit.count()) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 50);
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// A window as the screen shows it: with the window manager's frame when there is one.
QPixmap OnScreen(QWidget& window) {
  window.raise();
  window.activateWindow();
  ProcessUntil([] { return false; }, 300ms);  // let the manager frame and paint it
  const QRect frame = window.frameGeometry();
  if (frame == window.geometry() || window.screen() == nullptr) return window.grab();
  return window.screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
}

bool Save(const QPixmap& picture, const QDir& out, const char* name) {
  const QString path = out.filePath(QString::fromLatin1(name) + QStringLiteral(".png"));
  if (!picture.save(path, "PNG")) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return false;
  }
  std::printf("%s\n", qPrintable(path));
  return true;
}

// The tray tip as the desktop's tooltip shows it (a virtual screen has no tray to hover).
QPixmap TipPicture(const QString& text) {
  QLabel tip(text);
  tip.setWindowFlags(Qt::ToolTip);
  tip.setPalette(QToolTip::palette());
  tip.setFont(QToolTip::font());
  tip.setMargin(6);
  tip.setFrameStyle(QFrame::Box | QFrame::Plain);
  tip.adjustSize();
  tip.show();
  QApplication::processEvents();
  return tip.grab();
}

// halyard-server on `port` (0: the system picks) with the accounts of `accounts`; the control
// port it reports, 0 when it did not start.
std::uint16_t StartServer(QProcess& server, const QString& program, std::uint16_t port,
                          const QString& accounts) {
  server.setProcessChannelMode(QProcess::MergedChannels);
  server.start(program, {"--control-port", QString::number(port), "--list-port", "0", "--no-admin",
                         "--allow-private", "--accounts", accounts});
  std::uint16_t control_port = 0;
  QString server_output;
  static const QRegularExpression control(QStringLiteral("control port [0-9.]+:(\\d+)"));
  ProcessUntil(
      [&] {
        server.waitForReadyRead(100);
        server_output += QString::fromUtf8(server.readAll());
        if (auto match = control.match(server_output); match.hasMatch()) {
          control_port = static_cast<std::uint16_t>(match.captured(1).toUInt());
        }
        return control_port != 0 || server.state() == QProcess::NotRunning;
      },
      10s);
  if (control_port == 0) {
    std::fprintf(stderr, "halyard-server did not start: %s\n", qPrintable(server_output));
  }
  return control_port;
}

// The settings as a first run opens them from the window on an empty folder: no list yet.
bool RenderFirstRun(const QDir& out) {
  QTemporaryDir empty;
  const ClientFiles files = ClientFilesIn(empty.path().toStdString());
  PrintingPrompter prompter;
  MainWindow window(prompter, files);
  window.show();
  SettingsDialog settings(prompter, files, window.control().current_server(), &window);
  settings.show();
  return Save(OnScreen(settings), out, "first-run-server");
}

// A timed account (type 0) with 2 days, 3 hours and 5 minutes left.
QString WriteAccounts(const QTemporaryDir& folder) {
  const QString path = folder.filePath(QStringLiteral("accounts.txt"));
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return path;
  const std::string line = "demo " + Md5Digest::Hex("demo") + " 0 8 184200 64\n";
  file.write(line.data(), static_cast<qint64>(line.size()));
  return path;
}

int Render(const QDir& out, const QString& server_program) {
  bool ok = RenderFirstRun(out);
  QTemporaryDir server_folder;
  const QString accounts = WriteAccounts(server_folder);
  QProcess server;
  const std::uint16_t control_port = StartServer(server, server_program, 0, accounts);
  if (control_port == 0) return 1;

  QTemporaryDir folder;
  const ClientFiles files = ClientFilesIn(folder.path().toStdString());
  AppConfig config;
  PrepareRunningConfig(config);
  config.cur_server_id = 1;
  config.usr_name = "demo";
  config.usr_passwd = Md5Digest::Hex("demo");
  config.save_usr_passwd = 1;
  config.local_http_port = FreePort();
  config.local_socks_port = FreePort();
  config.local_ip = "127.0.0.1";
  config.auto_conn = 1;
  ConfigStore().WriteConfig(files.config_path, config);
  ServerFile().WriteListText(
      files.server_path, "1 本机-参考服务 演示 127.0.0.1 " + std::to_string(control_port) + "|;");

  PrintingPrompter prompter;
  MainWindow window(prompter, files);
  window.tabs().setCurrentIndex(0);
  window.show();
  window.findChild<QPushButton*>(QStringLiteral("startButton"))->click();
  if (!ProcessUntil(
          [&] {
            return window.tray().image_id() == kRunningIcon &&
                   !window.findChild<QPushButton*>(QStringLiteral("startButton"))->isEnabled() &&
                   window.tray().tip().find("服务启动") != std::string::npos;
          },
          20s)) {
    std::fprintf(stderr, "the login did not come through\n");
    return 1;
  }
  window.tabs().setCurrentWidget(&window.tabs().account());
  ok = Save(OnScreen(window), out, "main-account-time-left") && ok;
  window.tabs().setCurrentIndex(0);

  Socket destination = ListenTcp(kLoopback, 0, 4, nullptr);
  const std::uint16_t destination_port = PortOf(destination);
  const std::uint16_t socks_port = static_cast<std::uint16_t>(RunningConfig().local_socks_port);
  ok = destination.valid() && ok;
  {
    std::jthread serving(ServeDestination, std::move(destination));
    std::jthread application(RunApplication, socks_port, destination_port);
    const steady_clock::time_point began = steady_clock::now();
    ProcessUntil([&] { return steady_clock::now() - began > kTransfer - 2s; }, kTransfer);
    ok = Save(OnScreen(window), out, "main-connections-live") && ok;
    ok = Save(TipPicture(window.tray().icon().toolTip()), out, "tray-tip-live") && ok;
    // The rows' own speeds sit right of the written columns: the page scrolled to them.
    QScrollBar* scroll = window.tabs().connections().list().horizontalScrollBar();
    scroll->setValue(scroll->maximum());
    QApplication::processEvents();
    ok = Save(window.tabs().connections().grab(), out, "connections-live-row-speeds") && ok;
    std::printf("tray tip: %s\n", qPrintable(window.tray().icon().toolTip()));
  }  // both threads end by themselves within seconds

  // The usage page once the history holds the transfer (the writer is a few seconds behind).
  window.tabs().setCurrentWidget(&window.tabs().usage());
  ok = ProcessUntil(
           [&] {
             window.tabs().usage().Refresh();
             return window.tabs().usage().days_chart().periods().back().Total() > 0;
           },
           20s) &&
       ok;
  ok = Save(window.grab(), out, "main-usage-live") && ok;

  // An outage: the service goes, one attempt fails, then it comes back on the same port.
  server.terminate();
  server.waitForFinished(5000);
  window.tabs().setCurrentWidget(&window.tabs().run_log());
  ok = ProcessUntil([&] { return window.status_text().contains(QString::fromUtf8("(第2次)")); },
                    40s) &&
       ok;
  ok = Save(OnScreen(window), out, "outage-reconnecting") && ok;
  QProcess again;
  ok = StartServer(again, server_program, control_port, accounts) == control_port && ok;
  // Logged in again: the running status (the tray's image also shows "running" while a login
  // blinks).
  ok = ProcessUntil([&] { return window.status_text().contains(QString::fromUtf8("登录账号")); },
                    40s) &&
       ok;
  ok = Save(OnScreen(window), out, "outage-returned") && ok;

  window.findChild<QPushButton*>(QStringLiteral("stopButton"))->click();
  ProcessUntil([&] { return window.tray().image_id() != kRunningIcon; }, 10s);
  again.terminate();
  again.waitForFinished(5000);
  return ok ? 0 : 1;
}

}  // namespace
}  // namespace halyard

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  halyard::HalyardApplication::UseInterfaceFont();
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s OUTPUT_FOLDER HALYARD_SERVER_PROGRAM\n", argv[0]);
    return 2;
  }
  QDir out(QString::fromLocal8Bit(argv[1]));
  if (!out.mkpath(QStringLiteral("."))) return 1;
  return halyard::Render(out, QString::fromLocal8Bit(argv[2]));
}
