// The live figures in the window: the connection page's speeds and graph from known totals
// over known seconds, the tray tip's speed line, and the server page's latency column, which
// measures in the background while the window goes on working, and sorts on a header click.
#include <QHeaderView>
#include <QLabel>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <string>

#include "platform/net.h"
#include "proxy/proxy_stats.h"
#include "settings/app_config.h"
#include "ui/connections_page.h"
#include "ui/server_page.h"
#include "ui/tray_icon.h"
#include "ui_fixture.h"

namespace halyard::test {

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

QStringList Column(QTableWidget& list, int column) {
  QStringList texts;
  for (int row = 0; row < list.rowCount(); ++row) {
    const QTableWidgetItem* item = list.item(row, column);
    texts << (item != nullptr ? item->text() : QString());
  }
  return texts;
}

}  // namespace

class LiveFiguresTest : public QObject {
  Q_OBJECT

 private slots:
  void ConnectionPageShowsEachSecondsSpeeds();
  void TrayTipGainsTheSpeedLineOnlyWhileRunning();
  void ServerLatencyIsMeasuredWhileTheWindowWorks();
};

void LiveFiguresTest::ConnectionPageShowsEachSecondsSpeeds() {
  ProxyStats stats;
  stats.tcp_bytes_received = 5 * 1024 * kMiB;  // past 4 GiB before the page starts
  std::chrono::steady_clock::time_point now{};
  ConnectionsPage page(
      stats, [] { return std::uint16_t{0}; }, nullptr, [&now] { return now; });
  std::vector<std::string> heard;
  page.SetSpeedListener([&](const SpeedFigures& speeds) {
    heard.push_back(std::to_string(static_cast<long long>(speeds.total.download)));
  });
  page.RebuildRows(8080, 1080);
  QCOMPARE(Column(page.list(), 6), QStringList({"0 B/s", "0 B/s", "0 B/s"}));

  // Two seconds: 3 KiB up over HTTP, 4 MiB down over SOCKS5 TCP.
  now += std::chrono::seconds(2);
  stats.http_bytes_sent = 3 * 1024;
  stats.tcp_bytes_received += 4 * kMiB;
  page.SampleSpeeds();

  QCOMPARE(Column(page.list(), 5), QStringList({"1.5 KB/s", "0 B/s", "0 B/s"}));
  QCOMPARE(Column(page.list(), 6), QStringList({"0 B/s", "2.00 MB/s", "0 B/s"}));
  QCOMPARE(page.total_speed().text(), QString::fromUtf8("总速度:  上传 1.5 KB/s  下载 2.00 MB/s"));
  QCOMPARE(page.list().horizontalHeaderItem(5)->text(), QString::fromUtf8("上传速度"));
  QCOMPARE(page.list().horizontalHeaderItem(6)->text(), QString::fromUtf8("下载速度"));
  QCOMPARE(page.graph().samples().size(), std::size_t{2});  // construction, then this sample
  QCOMPARE(page.graph().samples().back(), (Speed{1536, 2.0 * kMiB}));
  QCOMPARE(heard.back(), std::to_string(2 * kMiB));

  // The graph keeps the last minutes only.
  for (std::size_t second = 0; second < SpeedGraph::kSamples + 20; ++second) {
    now += std::chrono::seconds(1);
    page.SampleSpeeds();
  }
  QCOMPARE(page.graph().samples().size(), SpeedGraph::kSamples);
  QCOMPARE(page.graph().samples().back(), Speed{});
}

void LiveFiguresTest::TrayTipGainsTheSpeedLineOnlyWhileRunning() {
  const std::string stopped = "青岚代理软件(Halyard)\n服务停止";
  const std::string running = "青岚代理软件(Halyard)\n服务启动,登录账号:demo";
  const std::string speeds = "上传 1.5 KB/s  下载 2.00 MB/s";
  TrayIcon tray(TrayCommands{});
  tray.Add(155, stopped);
  tray.SetSpeedLine(speeds);
  QCOMPARE(tray.icon().toolTip(), QString::fromUtf8("青岚代理软件(Halyard)\n服务停止"));

  tray.SetState(154, running);
  QCOMPARE(tray.icon().toolTip(),
           QString::fromStdString("青岚代理软件(Halyard)\n服务启动,登录账号:demo\n" + speeds));
  QCOMPARE(tray.tip(), running);  // the written tip stays as it is

  tray.SetSpeedLine("");
  QCOMPARE(tray.icon().toolTip(),
           QString::fromUtf8("青岚代理软件(Halyard)\n服务启动,登录账号:demo"));
  tray.SetSpeedLine(speeds);
  tray.SetState(155, stopped);
  QCOMPARE(tray.icon().toolTip(), QString::fromUtf8("青岚代理软件(Halyard)\n服务停止"));
}

void LiveFiguresTest::ServerLatencyIsMeasuredWhileTheWindowWorks() {
  Socket listening = ListenTcp(LoopbackAddress(), 0, 16, nullptr);
  RefusingLoopbackPort refusing;
  SilentLoopbackPort silent;
  QVERIFY(listening && refusing.ready() && silent.ready());
  ClientFolder folder;
  folder.WriteConfig(ValidConfig());
  const auto record = [](int id, const char* name, std::uint16_t port) {
    return std::to_string(id) + ' ' + name + " test 127.0.0.1 " + std::to_string(port) + "|;";
  };
  folder.WriteServerList(record(1, "live", LocalPort(listening.fd())) +
                         record(10, "refused", refusing.port()) +
                         record(9, "silent", silent.port()));
  AppConfig setup = ValidConfig();
  AppConfig running = ValidConfig();
  RecordingPrompter prompter;

  // The window's own timer goes on ticking while the silent server is measured.
  int ticks = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
  ticker.start(20);
  const auto began = std::chrono::steady_clock::now();
  ServerPage page(prompter, folder.files(), setup, running, nullptr);
  QVERIFY(std::chrono::steady_clock::now() - began < LatencyProber::kDefaultDeadline);
  QTableWidget& list = page.list();
  const int address = page.latency().address_column();
  const int latency = page.latency().latency_column();
  QCOMPARE(list.horizontalHeaderItem(address)->text(), QString::fromUtf8("地址"));
  QCOMPARE(list.horizontalHeaderItem(latency)->text(), QString::fromUtf8("延迟"));
  QCOMPARE(Column(list, 1), QStringList({"silent", "refused", "live"}));
  QCOMPARE(Column(list, address)[2], QString("127.0.0.1:%1").arg(LocalPort(listening.fd())));

  const QRegularExpression measured(QStringLiteral("^(<1|\\d+) ms$"));
  QTRY_VERIFY(measured.match(list.item(2, latency)->text()).hasMatch());
  QCOMPARE(list.item(1, latency)->text(), QString::fromUtf8("无法连接"));
  QCOMPARE(list.item(0, latency)->text(), QString::fromUtf8("测量中"));
  const int ticks_before_silent_answer = ticks;
  QTRY_COMPARE_WITH_TIMEOUT(list.item(0, latency)->text(), QString::fromUtf8("超时"), 10'000);
  // About 150 ticks fit into the 3 s deadline; a blocked loop would have given next to none.
  QVERIFY2(ticks - ticks_before_silent_answer > 40, qPrintable(QString::number(ticks)));

  // A click on the header sorts by latency, fastest first; the next click turns it round. The
  // columns fit their content, so a header's place is taken anew before each click.
  QHeaderView* header = list.horizontalHeader();
  const auto click = [&](int column) {
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(column) + 5, header->height() / 2));
  };
  click(latency);
  QCOMPARE(Column(list, 1), QStringList({"live", "silent", "refused"}));
  click(latency);
  QCOMPARE(Column(list, 1), QStringList({"refused", "silent", "live"}));
  // The tick of the chosen server moves with its row.
  QCOMPARE(list.item(2, 0)->checkState(), Qt::Checked);

  // Every other header sorts as well: the name as text, the number as a number.
  click(1);
  QCOMPARE(Column(list, 1), QStringList({"live", "refused", "silent"}));
  click(0);
  QCOMPARE(Column(list, 1), QStringList({"live", "silent", "refused"}));
  click(0);
  QCOMPARE(Column(list, 1), QStringList({"refused", "silent", "live"}));
  QCOMPARE(header->sortIndicatorSection(), 0);
}

}  // namespace halyard::test

QTEST_MAIN(halyard::test::LiveFiguresTest)
#include "live_figures_test.moc"
