// The routing page of the settings dialog and the routing controls of the tray menu: the page
// shows halyard.ini's routing settings and the rules file's state (its rules or why it was
// refused, again after a reload), a save writes the settings, and while the service runs a
// change of mode routes the next connection at once while an open one carries on.
#include <poll.h>
#include <QAction>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <fstream>
#include <string>

#include "settings/halyard_ini.h"
#include "settings/md5_digest.h"
#include "settings/server_entry.h"
#include "support/http_origin.h"
#include "support/loopback.h"
#include "support/temp_folder.h"
#include "ui/main_window.h"
#include "ui/route_figures_table.h"
#include "ui/settings_dialog.h"
#include "ui_fixture.h"

namespace halyard::test {

namespace {

void WriteRules(const ClientFolder& folder, const std::string& text) {
  std::ofstream(folder.files().folder + "/rules.txt", std::ios::binary | std::ios::trunc) << text;
}

QString LabelText(QWidget& parent, const char* name) {
  QLabel* label = Find<QLabel>(parent, name);
  return label == nullptr ? QStringLiteral("(no label)") : label->text();
}

// Sends `text` on `socket` and reads until the end of a response head (or of the connection);
// bounded by a generous wait for each read.
std::string Exchange(const Socket& socket, const std::string& text) {
  if (::send(socket.fd(), text.data(), text.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(text.size())) {
    return "(not sent)";
  }
  std::string head;
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 4096) {
    if (!WaitReady(socket.fd(), POLLIN, std::chrono::seconds(15))) return head + "(no answer)";
    char byte = 0;
    if (::recv(socket.fd(), &byte, 1, 0) != 1) break;
    head += byte;
  }
  return head;
}

// The status line of a request for `origin_port`'s four-byte body through the HTTP port.
std::string StatusThrough(std::uint16_t http_port, std::uint16_t origin_port) {
  const Socket client = ConnectLoopback(http_port);
  if (!client) return "(refused)";
  const std::string host = "127.0.0.1:" + std::to_string(origin_port);
  const std::string head =
      Exchange(client, "GET http://" + host + "/bytes/4/0 HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
  return head.substr(0, head.find("\r\n"));
}

}  // namespace

class RouteSettingsTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { UseShortTimings(); }
  void ThePageShowsTheRulesFileAndASaveWritesTheSettings();
  void AModeChangeRoutesTheNextConnectionAtOnce();
};

void RouteSettingsTest::ThePageShowsTheRulesFileAndASaveWritesTheSettings() {
  ClientFolder folder;
  folder.WriteConfig(ValidConfig());
  folder.WriteServerList("1 east first 10.0.0.1 9001|;");
  RunningConfig() = folder.ReadConfig();
  RecordingPrompter prompter;
  ServerEntry chosen;
  WriteRules(folder, "DOMAIN-SUFFIX,example.com,DIRECT\nIP-CIDR,10.0.0.0/8\nMATCH,PROXY\n");

  SettingsDialog dialog(prompter, folder.files(), chosen, nullptr);
  QVERIFY(Find<QRadioButton>(dialog, "routeGlobalRadio")->isChecked());
  QVERIFY(Find<QCheckBox>(dialog, "lanDirectCheck")->isChecked());
  QVERIFY(Find<QCheckBox>(dialog, "localLookupCheck")->isChecked());
  QCOMPARE(LabelText(dialog, "rulesPathLabel"),
           QString::fromStdString(folder.files().folder + "/rules.txt"));
  // The refused file names its line; nothing of it is in force.
  const QString refused = LabelText(dialog, "rulesStatusLabel");
  QVERIFY2(refused.startsWith(QString::fromUtf8("规则文件被拒绝: ")) &&
               refused.contains(QStringLiteral("line 2: ")),
           qPrintable(refused));
  QVERIFY(LabelText(dialog, "countryDatabaseLabel").startsWith(QString::fromUtf8("国家数据库: ")));
  QCOMPARE(LabelText(dialog, "serverLookupNote"),
           QString::fromUtf8("域名到达 MATCH,PROXY 之前若没有经过需要解析的IP规则，本机不查询它，"
                             "由服务器解析。"));

  WriteRules(folder, "DOMAIN-SUFFIX,example.com,DIRECT\nIP-CIDR,10.0.0.0/8,REJECT\nMATCH,PROXY\n");
  QTest::mouseClick(Find<QPushButton>(dialog, "reloadRulesButton"), Qt::LeftButton);
  QCOMPARE(LabelText(dialog, "rulesStatusLabel"), QString::fromUtf8("生效规则: 3 条"));

  Find<QRadioButton>(dialog, "routeRulesRadio")->click();
  Find<QCheckBox>(dialog, "lanDirectCheck")->click();
  QTest::mouseClick(Find<QPushButton>(dialog, "saveButton"), Qt::LeftButton);
  QCOMPARE(dialog.result(), int(QDialog::Accepted));
  QCOMPARE(Texts(prompter.messages).join(" | "), QString());
  const std::string ini = ReadWholeFile(HalyardIniPath(folder.files().config_path));
  QVERIFY2(ini.find("route_mode=rules\n") != std::string::npos &&
               ini.find("lan_direct=0\n") != std::string::npos &&
               ini.find("local_lookup=1\n") != std::string::npos,
           ini.c_str());

  // Without a file of its own the client has the built-in rules.
  std::filesystem::remove(folder.files().folder + "/rules.txt");
  SettingsDialog reopened(prompter, folder.files(), chosen, nullptr);
  QVERIFY(Find<QRadioButton>(reopened, "routeRulesRadio")->isChecked());
  QVERIFY(!Find<QCheckBox>(reopened, "lanDirectCheck")->isChecked());
  QVERIFY2(LabelText(reopened, "rulesStatusLabel")
               .startsWith(QString::fromUtf8("没有规则文件，使用内置规则 (")),
           qPrintable(LabelText(reopened, "rulesStatusLabel")));
}

void RouteSettingsTest::AModeChangeRoutesTheNextConnectionAtOnce() {
  ClientFolder folder;
  ReferenceServerProcess server(0, {"--allow-private"});  // the origin is on loopback
  QVERIFY2(server.started(), qPrintable(server.output()));
  HttpOrigin origin;
  QVERIFY(origin.started());
  AppConfig config = ValidConfig();
  config.usr_name = "demo";
  config.usr_passwd = Md5Digest::Hex("demo");
  config.local_http_port = FreeLoopbackPort();
  config.local_socks_port = FreeLoopbackPort();
  folder.WriteConfig(config);
  folder.WriteServerList("1 reference loopback 127.0.0.1 " + std::to_string(server.control_port()) +
                         "|;");
  // The origin is on loopback, which LAN direct would send direct before any rule.
  std::ofstream(HalyardIniPath(folder.files().config_path)) << "lan_direct=0\n";
  WriteRules(folder, "IP-CIDR,127.0.0.0/8,REJECT\nMATCH,PROXY\n");
  const auto http_port = static_cast<std::uint16_t>(config.local_http_port);

  RecordingPrompter prompter;
  MainWindow window(prompter, folder.files());
  window.OnStart();
  QTRY_COMPARE_WITH_TIMEOUT(window.status_text(), QString::fromUtf8("  服务启动,登录账号:demo"),
                            15'000);
  QAction* global = window.tray().menu().findChild<QAction*>("routeGlobalAction");
  QAction* rules = window.tray().menu().findChild<QAction*>("routeRulesAction");
  QVERIFY(global != nullptr && rules != nullptr);
  QVERIFY(global->isChecked() && !rules->isChecked());
  QCOMPARE(StatusThrough(http_port, origin.port()), std::string("HTTP/1.1 200 OK"));

  // A tunnel opened in 全局代理 stays open across the change.
  const Socket tunnel = ConnectLoopback(http_port);
  const std::string target = "127.0.0.1:" + std::to_string(origin.port());
  const std::string opened =
      Exchange(tunnel, "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n");
  QVERIFY2(opened.rfind("HTTP/1.1 200", 0) == 0, opened.c_str());

  auto* route_figures = window.findChild<RouteFiguresTable*>("routeFigureList");
  QVERIFY(route_figures != nullptr);
  route_figures->Refresh();
  QCOMPARE(route_figures->item(0, 0)->text(), QString("HTTP"));
  QCOMPARE(route_figures->item(0, 5)->text(), QString("0"));  // nothing refused yet
  QVERIFY(route_figures->item(0, 2)->text().toDouble() > 0);  // the answer came through the tunnel

  rules->trigger();  // from the tray: stored and in force for the next connection
  QVERIFY(rules->isChecked() && !global->isChecked());
  QVERIFY(ReadWholeFile(HalyardIniPath(folder.files().config_path)).find("route_mode=rules\n") !=
          std::string::npos);
  // The new router reads its rules on a thread of its own; until they are read it routes as
  // 全局代理. Each try that is refused counts on the connection page: the first ends the loop.
  std::string refused;
  for (QDeadlineTimer deadline(15'000); refused != "HTTP/1.1 403 Forbidden";) {
    if (deadline.hasExpired()) QFAIL("the rules were not in force within 15 s");
    refused = StatusThrough(http_port, origin.port());
    if (refused == "HTTP/1.1 200 OK") QTest::qWait(20);
  }
  route_figures->Refresh();
  QCOMPARE(route_figures->item(0, 5)->text(), QString("1"));  // the connection page counts it
  const std::string through_tunnel =
      Exchange(tunnel, "GET /bytes/4/0 HTTP/1.1\r\nHost: " + target + "\r\n\r\n");
  QVERIFY2(through_tunnel.rfind("HTTP/1.1 200 OK", 0) == 0, through_tunnel.c_str());

  // Back to 全局代理 from the settings page, without a restart box.
  OnNextModal<SettingsDialog>([](SettingsDialog& dialog) {
    Find<QRadioButton>(dialog, "routeGlobalRadio")->click();
    QTest::mouseClick(Find<QPushButton>(dialog, "saveButton"), Qt::LeftButton);
  });
  window.OnSettings();
  QCOMPARE(Texts(prompter.messages).join(" | "), QString());
  QVERIFY(global->isChecked());
  QCOMPARE(StatusThrough(http_port, origin.port()), std::string("HTTP/1.1 200 OK"));
}

}  // namespace halyard::test

QTEST_MAIN(halyard::test::RouteSettingsTest)
#include "route_settings_test.moc"
