// Renders the windows with sample content into PNG files, for people to check the layout
// (scripts/screenshots.sh runs it under Xvfb): the main window's four pages, the settings
// dialog's three pages, the login dialog and a notice balloon.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <string>

#include "control/client_startup.h"
#include "proxy/proxy_stats.h"
#include "settings/app_config.h"
#include "settings/config_store.h"
#include "settings/md5_digest.h"
#include "ui/login_dialog.h"
#include "ui/main_window.h"
#include "ui/notice_html.h"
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

void WriteSampleFiles(const ClientFiles& files) {
  AppConfig config;
  PrepareRunningConfig(config);
  config.cur_server_id = 2;
  config.usr_name = "demo";
  config.usr_passwd = Md5Digest::Hex("demo");
  config.save_usr_passwd = 1;
  config.local_http_port = 8080;
  config.local_socks_port = 1080;
  config.local_ip = "127.0.0.1";
  config.auto_conn = 1;
  config.get_srv_date = "2024-05-20";
  ConfigStore().WriteConfig(files.config_path, config);

  const std::string list =
      "1 华东-上海 电信双线 127.0.0.1 18443|18445|;"
      "2 华南-广州 联通专线 127.0.0.1 18443|;"
      "3 香港-HK1 国际出口 127.0.0.1 18443|;";
  ConfigStore().WriteServerListText(files.server_path, list);
}

int Render(const QDir& out) {
  QTemporaryDir folder;
  if (!folder.isValid()) return 1;
  const ClientFiles files = ClientFilesIn(folder.path().toStdString());
  WriteSampleFiles(files);
  PrintingPrompter prompter;
  bool ok = true;

  MainWindow window(prompter, files);
  ProxyStats& stats = GlobalProxyStats();
  stats.http_bytes_sent = 1536;
  stats.http_bytes_received = 2'457'600;
  stats.tcp_bytes_sent = 48'210;
  stats.tcp_bytes_received = 9'874'432;
  stats.udp_bytes_sent = 640;
  stats.udp_bytes_received = 1'280;
  window.tabs().connections().Refresh();
  window.SetStatusText("  服务启动,登录账号:demo");
  window.SetStartStopEnabled(false, true);
  window.AppendRunLog("2024-05-20 09:30:01 登录服务器成功\r\n");
  window.AppendRunLog("2024-05-20 09:30:01 HTTP代理服务启动,端口:8080\r\n");
  window.AppendRunLog("2024-05-20 09:30:01 SOCKS5代理服务启动,端口:1080\r\n");
  window.AppendRunLog("读取服务器数据错误,错误码:E1A2B3 10054\r\n");
  window.ShowAccountInfo(
      "账号名称: demo\r\n账号类型: 包月用户\r\n登录服务器: 华南-广州\r\n"
      "登录时间: 2024-05-20 09:30:01\r\n到期日期: 2025-05-20\r\n最大连接数: 64\r\n"
      "带宽限制: 2048 kb\r\n");
  const char* pages[] = {"main-connections", "main-run-log", "main-account", "main-about"};
  for (int page = 0; page < 4; ++page) {
    window.tabs().setCurrentIndex(page);
    ok = Shoot(window, out, QString::fromLatin1(pages[page])) && ok;
  }
  window.hide();

  ServerEntry chosen;
  SettingsDialog settings(prompter, files, chosen, nullptr);
  // The server page measures the servers' latency in the background; give it a moment.
  QElapsedTimer measuring;
  measuring.start();
  while (measuring.elapsed() < 500) QApplication::processEvents(QEventLoop::AllEvents, 50);
  const char* setup_pages[] = {"settings-server", "settings-account", "settings-network"};
  for (int page = 0; page < 3; ++page) {
    settings.tabs().setCurrentIndex(page);
    ok = Shoot(settings, out, QString::fromLatin1(setup_pages[page])) && ok;
  }
  settings.hide();

  LoginDialog login(prompter, "demo", nullptr);
  ok = Shoot(login, out, QStringLiteral("login")) && ok;
  login.hide();

  window.ShowNotice("服务器维护通知",
                    "今晚23:00至23:30服务器例行维护，期间连接可能中断，请提前保存您的工作。");
  ok = Shoot(window.balloon(), out, QStringLiteral("notice")) && ok;
  window.balloon().hide();
  return ok ? 0 : 1;
}

}  // namespace
}  // namespace halyard

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
    return 2;
  }
  QDir out(QString::fromLocal8Bit(argv[1]));
  if (!out.mkpath(QStringLiteral("."))) return 1;
  return halyard::Render(out);
}
