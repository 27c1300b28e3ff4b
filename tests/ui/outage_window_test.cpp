// An outage as the window shows it, against halyard-server stopped and started again: the
// drop and each failed attempt in the run log with their times, the status with the next
// attempt's number and time, the third tray picture, both buttons during the wait, the return
// with the outage's length, and the stop that ends a reconnection.
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <chrono>
#include <memory>
#include <string>

#include "settings/md5_digest.h"
#include "tunnel/timings.h"
#include "ui/main_window.h"
#include "ui/resources.h"
#include "ui/run_log_page.h"
#include "ui_fixture.h"

namespace halyard::test {

namespace {

const QString kTime = QStringLiteral("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d ");

bool Enabled(MainWindow& window, const QString& name) {
  return Find<QPushButton>(window, name)->isEnabled();
}

bool Matches(const QString& text, const QString& pattern) {
  return QRegularExpression(pattern).match(text).hasMatch();
}

QString RunLog(MainWindow& window) { return window.tabs().run_log().edit().toPlainText(); }

}  // namespace

class OutageWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    UseShortTimings();
    Timings timings = CurrentTimings();
    timings.reconnect_period = std::chrono::milliseconds(1500);
    SetTimings(timings);
  }
  void ServiceStoppedAndStartedAgain();
};

void OutageWindowTest::ServiceStoppedAndStartedAgain() {
  auto server = std::make_unique<ReferenceServerProcess>();
  QVERIFY2(server->started(), qPrintable(server->output()));
  const std::uint16_t control_port = server->control_port();
  const std::uint16_t list_port = server->list_port();
  ClientFolder folder;
  AppConfig config = ValidConfig();
  config.usr_name = "demo";
  config.usr_passwd = Md5Digest::Hex("demo");
  config.local_http_port = test::FreeLoopbackPort();
  config.local_socks_port = test::FreeLoopbackPort();
  config.auto_conn = 1;
  folder.WriteConfig(config);
  folder.WriteServerList("1 reference loopback 127.0.0.1 " + std::to_string(control_port) + "|;");
  RecordingPrompter prompter;
  MainWindow window(prompter, folder.files());
  window.ShowAtLaunch();
  const QString running = QString::fromUtf8("  服务启动,登录账号:demo");
  QTest::mouseClick(Find<QPushButton>(window, "startButton"), Qt::LeftButton);
  QTRY_COMPARE_WITH_TIMEOUT(window.status_text(), running, 15'000);

  // The service goes away.
  server.reset();
  const QString wait_status =
      QString::fromUtf8("^  正在重新连接\\(第%1次\\)\\.\\.\\. 下次尝试 \\d\\d:\\d\\d:\\d\\d$");
  QTRY_VERIFY_WITH_TIMEOUT(Matches(window.status_text(), wait_status.arg(1)), 15'000);
  QVERIFY(Matches(RunLog(window), QString::fromUtf8("(^|\\n)%1服务异常停止 ").arg(kTime)));
  QVERIFY(Enabled(window, "startButton") && Enabled(window, "stopButton"));
  QCOMPARE(window.tray().image_id(), kReconnectingIcon);
  QCOMPARE(window.tray().tip(), std::string("青岚代理软件(Halyard)\n正在重新连接(第1次)..."));

  // Each failed attempt: its line with its time, and the wait for the next one.
  QTRY_VERIFY_WITH_TIMEOUT(
      Matches(RunLog(window), QString::fromUtf8("(^|\\n)%1第1次重新连接失败:").arg(kTime)), 20'000);
  QTRY_VERIFY_WITH_TIMEOUT(Matches(window.status_text(), wait_status.arg(2)), 5'000);
  QVERIFY(Enabled(window, "startButton") && Enabled(window, "stopButton"));

  // The start button tries at once.
  QTest::mouseClick(Find<QPushButton>(window, "startButton"), Qt::LeftButton);
  QVERIFY(Matches(window.status_text(), QString::fromUtf8("^  正在重新连接\\(第2次\\)\\.\\.\\.$")));
  QVERIFY(!Enabled(window, "startButton") && Enabled(window, "stopButton"));

  // The service comes back on the same ports: the client logs in by itself.
  server = std::make_unique<ReferenceServerProcess>(list_port, QStringList{}, control_port);
  QVERIFY2(server->started(), qPrintable(server->output()));
  QTRY_COMPARE_WITH_TIMEOUT(window.status_text(), running, 30'000);
  QVERIFY(Matches(
      RunLog(window),
      QString::fromUtf8("(^|\\n)%1服务已恢复,中断 (\\d+分)?\\d+秒,重新连接\\d+次").arg(kTime)));
  QCOMPARE(window.tray().image_id(), kRunningIcon);
  QCOMPARE(Texts(prompter.messages).join(" | "), QString());

  // A second outage, ended by the stop button during the wait.
  server.reset();
  QTRY_VERIFY_WITH_TIMEOUT(Matches(window.status_text(), wait_status.arg(1)), 15'000);
  QTest::mouseClick(Find<QPushButton>(window, "stopButton"), Qt::LeftButton);
  QCOMPARE(window.status_text(), QString::fromUtf8("  服务停止"));
  QVERIFY(Enabled(window, "startButton") && !Enabled(window, "stopButton"));
  QCOMPARE(window.tray().image_id(), kStoppedIcon);
  QVERIFY(Matches(RunLog(window), QString::fromUtf8("(^|\\n)%1已停止重新连接,中断 ").arg(kTime)));
}

}  // namespace halyard::test

QTEST_MAIN(halyard::test::OutageWindowTest)
#include "outage_window_test.moc"
