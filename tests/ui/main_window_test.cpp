// The main window driven through its controls and its event target: a start through the
// login dialog to the running state against halyard-server, the tray menu in each state, the
// pages, the notice balloon and the title-bar close.
#include <QAction>
#include <QApplication>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <fstream>
#include <string>

#include "control/client_startup.h"
#include "platform/service_event.h"
#include "proxy/proxy_stats.h"
#include "settings/config_key.h"
#include "settings/halyard_ini.h"
#include "settings/md5_digest.h"
#include "ui/about_page.h"
#include "ui/connections_page.h"
#include "ui/icon_button.h"
#include "ui/login_dialog.h"
#include "ui/main_window.h"
#include "ui/notice_html.h"
#include "ui/run_log_page.h"
#include "ui/site_link.h"
#include "ui_fixture.h"

namespace halyard::test {

namespace {

// Drives a real MainWindow, or one of its pages alone, and compares what a user would see: status
// text, buttons, tray menu, tip and page texts. Input comes as clicks, triggered tray actions and
// events posted to window.target(), and the RecordingPrompter collects the messages. Results that
// arrive through the event loop are awaited with the QTRY macros, and direct effects are compared
// at once. RunningConfig(), the site address and the timings are reached through free functions,
// not through the window, so tests set the values they depend on.
const QString kStoppedStatus = QString::fromUtf8("  服务停止");
const QString kStartingStatus = QString::fromUtf8("  服务正在启动...");
// The tip puts the product name on its first line and the state on its second, without the two
// leading spaces of the status text.
const std::string kStoppedTip = "青岚代理软件(Halyard)\n服务停止";

// Which of the three tray commands are enabled, held as one value so that a state of the menu is
// compared in a single check.
struct MenuState {
  bool start;
  bool stop;
  bool exit;
  bool operator==(const MenuState&) const = default;
};

// Looks the actions up by object name. One that is not found counts as disabled, so a check that
// expects it enabled fails without a null access.
MenuState TrayMenu(MainWindow& window) {
  auto enabled = [&](const QString& name) {
    QAction* action = window.tray().menu().findChild<QAction*>(name);
    return action != nullptr && action->isEnabled();
  };
  return MenuState{enabled("startAction"), enabled("stopAction"), enabled("exitAction")};
}

// The name must be that of an action in the tray menu, since the pointer found is dereferenced at
// once.
QAction& TrayCommand(MainWindow& window, const QString& name) {
  return *window.tray().menu().findChild<QAction*>(name);
}

bool Enabled(MainWindow& window, const QString& name) {
  return Find<QPushButton>(window, name)->isEnabled();
}

// Answers the next login dialog with the account and password, from inside its modal loop.
void AnswerLoginDialog(const QString& account, const QString& password) {
  // The lambda runs after this function has returned, so it captures copies of both strings, not
  // references.
  OnNextModal<LoginDialog>([account, password](LoginDialog& login) {
    TypeInto(login, "accountEdit", account);
    TypeInto(login, "passwordEdit", password);
    QTest::mouseClick(Find<QPushButton>(login, "confirmButton"), Qt::LeftButton);
  });
}

}  // namespace

class MainWindowTest : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test calls a slot named init before each test function and each data row, so every one
  // starts with the short timings.
  void init() { UseShortTimings(); }

  void StartThroughTheLoginDialogRunsAgainstTheServer();
  void RunLogAppendsAndAccountPageReplaces();
  void ADamagedConfigIsKeptAsideAndTheUserToldWhere();
  void RunLogKeepsTheNewestLines();
  void ConnectionPageRowsFollowThePorts_data();
  void ConnectionPageRowsFollowThePorts();
  void ConnectionPageShowsKibAndCountsWithinTheLimit();
  void ServerNoticeIsSplitIntoTitleAndBody();
  void TitleBarCloseKeepsTheClientUntilAStop();
  void TrayClicksAndShowItemBringTheWindowBack_data();
  void TrayClicksAndShowItemBringTheWindowBack();
  void IconButtonLightensOnHover();
  void AboutLinkReactsStrictlyInsideItsArea();
  void SiteLinksFollowTheProvidersSetting();
  void AccountEndShowsOnThePageAndInTheTip();
};

// One pass through the whole life of a client: stopped, starting, running, stopped again and
// ended, with the window, tray and menu compared along the way.
void MainWindowTest::StartThroughTheLoginDialogRunsAgainstTheServer() {
  ReferenceServerProcess server;
  QVERIFY2(server.started(), qPrintable(server.output()));
  ClientFolder folder;
  AppConfig config = ValidConfig();
  config.usr_name = "demo";
  config.usr_passwd.clear();
  config.save_usr_passwd = 0;  // the login dialog asks at every start
  // Ports picked as free at run time keep the test from clashing with whatever already listens on
  // the machine.
  config.local_http_port = test::FreeLoopbackPort();
  config.local_socks_port = test::FreeLoopbackPort();
  config.auto_conn = 0;
  folder.WriteConfig(config);
  // The control port is known only from the started server, so the list is written after it, and
  // still before the window is built on the folder.
  folder.WriteServerList("1 reference loopback 127.0.0.1 " + std::to_string(server.control_port()) +
                         "|;");
  RecordingPrompter prompter;
  MainWindow window(prompter, folder.files());
  // The spy is connected before anything can end the window, so the count at the end covers its
  // whole life.
  QSignalSpy ended(&window, &QDialog::finished);
  window.ShowAtLaunch();

  // Joining the messages into one string makes a failed comparison print the unexpected texts, not
  // just a count.
  QCOMPARE(Texts(prompter.messages).join(" | "), QString());
  // The project's version, not the login's version bytes (0.1.0.0) with a build tag.
  QCOMPARE(window.windowTitle(), QString("Halyard v%1 BETA").arg(ProjectVersion()));
  QCOMPARE(window.status_text(), kStoppedStatus);
  QVERIFY(Enabled(window, "startButton") && !Enabled(window, "stopButton"));
  QCOMPARE(window.tray().tip(), kStoppedTip);
  QCOMPARE(window.tray().image_id(), 155);
  // The extra parentheses are needed: the preprocessor would otherwise take the commas inside the
  // braces as separators between macro arguments.
  QVERIFY((TrayMenu(window) == MenuState{true, false, true}));

  // This must come before the click. The start opens a modal dialog, and the click does not return
  // until something inside that loop answers it. The spaces around the account are trimmed, so the
  // running config below holds "demo".
  AnswerLoginDialog(" demo ", "demo");
  QTest::mouseClick(Find<QPushButton>(window, "startButton"), Qt::LeftButton);
  // Starting: the login runs on its own thread.
  QCOMPARE(window.status_text(), kStartingStatus);
  QVERIFY(!Enabled(window, "startButton") && Enabled(window, "stopButton"));
  QVERIFY((TrayMenu(window) == MenuState{false, true, true}));
  QCOMPARE(RunningConfig().usr_name, std::string("demo"));
  QCOMPARE(RunningConfig().usr_passwd, Md5Digest::Hex("demo"));  // the digest, never the text

  // The limit of 15 seconds is only an upper bound: the macro keeps the event loop running and
  // goes on as soon as the text matches.
  QTRY_COMPARE_WITH_TIMEOUT(window.status_text(), QString::fromUtf8("  服务启动,登录账号:demo"),
                            15'000);
  QCOMPARE(Texts(prompter.messages).join(" | "), QString());
  QVERIFY(!Enabled(window, "startButton") && Enabled(window, "stopButton"));
  QCOMPARE(window.tray().tip(), std::string("青岚代理软件(Halyard)\n服务启动,登录账号:demo"));
  QCOMPARE(window.tray().image_id(), 154);
  QVERIFY((TrayMenu(window) == MenuState{false, true, true}));
  // The account text may arrive later than the running status, so it is waited for before its
  // content is checked.
  QTRY_VERIFY(!window.tabs().account().edit().toPlainText().isEmpty());
  QVERIFY(window.tabs().account().edit().toPlainText().contains("demo"));

  TrayCommand(window, "stopAction").trigger();  // the tray's stop
  QTRY_COMPARE_WITH_TIMEOUT(window.status_text(), kStoppedStatus, 15'000);
  QVERIFY(Enabled(window, "startButton") && !Enabled(window, "stopButton"));
  QVERIFY((TrayMenu(window) == MenuState{true, false, true}));
  QCOMPARE(window.tray().tip(), kStoppedTip);

  TrayCommand(window, "exitAction").trigger();  // the tray's exit
  // By now the client is already stopped, so this is the exit from the idle state.
  QTRY_VERIFY_WITH_TIMEOUT(window.ended(), 10'000);
  // Exactly one finished signal: the earlier stop must not have ended the dialog, and the exit
  // must not end it twice.
  QCOMPARE(ended.count(), 1);
  QVERIFY(!window.tray().shown());
}

void MainWindowTest::RunLogAppendsAndAccountPageReplaces() {
  ClientFolder folder;
  RecordingPrompter prompter;
  MainWindow window(prompter, folder.files());
  // Each line posted is one line of the page, ended there.
  window.target().PostEvent(event::RunLogLine{"first line"});
  window.target().PostEvent(event::RunLogLine{"second line"});
  window.target().PostEvent(event::AccountInfo{{"account one", "type 1"}});
  window.target().PostEvent(event::AccountInfo{{"account two", "type 2"}});
  window.target().PostEvent(event::ServerListDate{"an event of nobody"});
  // Waiting for the last account text is enough for both pages: the run log lines were posted
  // earlier, so they must be there by the time this matches. "account one" is gone because each
  // event replaces the page.
  QTRY_COMPARE(window.tabs().account().edit().toPlainText(), QString("account two\ntype 2\n"));
  QCOMPARE(window.tabs().run_log().edit().toPlainText(), QString("first line\nsecond line\n"));
  // A server's notice quoted in a line keeps its own line breaks, without carriage returns.
  window.ShowNotice("title", "one\r\ntwo\rthree");
  // Only the carriage returns are dropped: "one\r\ntwo\rthree" becomes "one", a line break, then
  // "twothree".
  QCOMPARE(window.tabs().run_log().edit().toPlainText(),
           QString::fromUtf8("first line\nsecond line\n服务器通知:title one\ntwothree\n"));
  QCOMPARE(window.status_text(), kStoppedStatus);
}

void MainWindowTest::ADamagedConfigIsKeptAsideAndTheUserToldWhere() {
  ClientFolder folder;
  // Overwrites the config with four bytes that cannot be read as one, before the window is built
  // and loads it.
  std::ofstream(folder.files().config_path, std::ios::binary | std::ios::trunc) << "PK\x03\x04";
  RecordingPrompter prompter;
  MainWindow window(prompter, folder.files());
  const std::string told =
      "配置文件已损坏，已另存为 " + folder.files().config_path + ".damaged，并恢复默认设置";
  // The message may come only once the event loop runs, so it is not expected right after the
  // constructor.
  QTRY_VERIFY(!prompter.messages.empty());
  QCOMPARE(prompter.messages.front(), told);
  QVERIFY(window.tabs().run_log().edit().toPlainText().contains(QString::fromStdString(told)));
  // The file under its usual name is readable again and gives the default port, while the damaged
  // content has moved to the name in the message.
  QCOMPARE(folder.ReadConfig().local_socks_port, 1080);
}

void MainWindowTest::RunLogKeepsTheNewestLines() {
  RunLogPage page(nullptr);
  // 250 lines over the limit make sure that old ones have to be dropped.
  const int lines = RunLogPage::kMaxLines + 250;
  for (int line = 1; line <= lines; ++line) {
    page.Append("line " + std::to_string(line));
  }
  const QString text = page.edit().toPlainText();
  // The newest lines stay, with the empty line the last line end opens.
  QCOMPARE(page.edit().document()->blockCount(), RunLogPage::kMaxLines);
  const int first_kept = lines - RunLogPage::kMaxLines + 2;
  QVERIFY2(text.startsWith(QStringLiteral("line %1\n").arg(first_kept)), qPrintable(text.left(40)));
  QVERIFY(text.endsWith(QStringLiteral("\nline %1\n").arg(lines)));
  QVERIFY(!text.contains(QStringLiteral("\nline %1\n").arg(first_kept - 1)));
}

void MainWindowTest::ConnectionPageRowsFollowThePorts_data() {
  QTest::addColumn<int>("http_port");
  QTest::addColumn<int>("socks_port");
  QTest::addColumn<QStringList>("rows");
  // A SOCKS port gives two rows, TCP and UDP, on the same number, while the HTTP port gives one.
  QTest::newRow("both") << 8080 << 1080
                        << QStringList({"1 HTTP 8080", "2 socks5 TCP 1080", "3 socks5 UDP 1080"});
  // Port 0 switches a listener off and takes its rows away.
  QTest::newRow("socks off") << 8080 << 0 << QStringList({"1 HTTP 8080"});
  // The leading number belongs to the kind of listener, not to the position: without HTTP the list
  // begins at 2.
  QTest::newRow("http off") << 0 << 1081 << QStringList({"2 socks5 TCP 1081", "3 socks5 UDP 1081"});
  QTest::newRow("both off") << 0 << 0 << QStringList();
}

void MainWindowTest::ConnectionPageRowsFollowThePorts() {
  QFETCH(int, http_port);
  QFETCH(int, socks_port);
  QFETCH(QStringList, rows);
  ClientFolder folder;
  RecordingPrompter prompter;
  MainWindow window(prompter, folder.files());
  // The ports are changed in the running config after the window is built; ResetConnectionPage
  // then has to rebuild the rows from them.
  RunningConfig().local_http_port = http_port;
  RunningConfig().local_socks_port = socks_port;
  window.ResetConnectionPage();

  QTableWidget& list = *Find<QTableWidget>(window, "connectionList");
  QStringList shown;
  for (int row = 0; row < list.rowCount(); ++row) {
    shown << list.item(row, 0)->text() + " " + list.item(row, 1)->text() + " " +
                 list.item(row, 2)->text();
    // Nothing has passed through the proxy, so the traffic column must show zero with two
    // decimals, not an empty cell.
    QCOMPARE(list.item(row, 3)->text(), QString("0.00"));
  }
  QCOMPARE(shown, rows);
}

void MainWindowTest::ConnectionPageShowsKibAndCountsWithinTheLimit() {
  ProxyStats stats;
  std::uint16_t limit = 0;
  // The page gets a callable that reads limit by reference, so a later change to the variable
  // counts at the next Refresh. stats and limit are declared first and so outlive the page.
  ConnectionsPage page(
      stats, [&] { return limit; }, nullptr);
  page.RebuildRows(8080, 1080);
  // Byte counts are shown in units of 1024 with two decimals: 1536 / 1024 gives 1.50 in the HTTP
  // row, and 1024 * 1024 / 1024 gives 1024.00 in the UDP row.
  stats.http_bytes_sent = 1536;
  stats.udp_bytes_received = 1024 * 1024;
  stats.http_connections = 2;
  stats.tcp_connections = 1;
  page.Refresh();
  QCOMPARE(page.list().item(0, 3)->text(), QString("1.50"));
  QCOMPARE(page.list().item(2, 4)->text(), QString("1024.00"));
  QVERIFY(Find<QLabel>(page, "totalCount")->text().isEmpty());  // 3 connections, limit 0

  // The total is 2 + 1 + 0 = 3. A limit equal to it is enough for the counts to appear, so the
  // comparison includes the limit itself.
  limit = 3;
  page.Refresh();
  QCOMPARE(Find<QLabel>(page, "totalCount")->text(), QString("3"));
  QCOMPARE(Find<QLabel>(page, "httpCount")->text(), QString("2"));
  QCOMPARE(Find<QLabel>(page, "tcpCount")->text(), QString("1"));
  QCOMPARE(Find<QLabel>(page, "udpCount")->text(), QString("0"));
}

void MainWindowTest::ServerNoticeIsSplitIntoTitleAndBody() {
  ClientFolder folder;
  RecordingPrompter prompter;
  MainWindow window(prompter, folder.files());
  // The separator is the two characters slash and t, not a tab. Only the first one splits, so the
  // second stays in the body as ordinary text.
  window.target().PostEvent(event::ServerNotice{"维护通知/t今晚停机/t一小时"});
  QTRY_VERIFY(window.balloon().isVisible());

  QCOMPARE(window.balloon().html(), ComposeNoticeHtml("维护通知", "今晚停机/t一小时"));
  QVERIFY(window.balloon().html().find(
              "<font color=green size=11pt style=b>        青岚代理软件 提示您        </font>") !=
          std::string::npos);
  const QString shown = window.balloon().PlainText();
  QVERIFY2(shown.contains(QString::fromUtf8("青岚代理软件 提示您")), qPrintable(shown));
  QVERIFY(shown.contains(QString::fromUtf8("维护通知")));
  QVERIFY(shown.contains(QString::fromUtf8("今晚停机/t一小时")));
  // The balloon keeps the kit's markup in html(); the converted form is checked separately because
  // its pictures and background are written as Qt rich text.
  const QString rich = KitHtmlToRichText(window.balloon().html());
  QVERIFY2(rich.contains("kit-icon:174/40x40/n"), qPrintable(rich));
  QVERIFY(rich.contains("<img align=\"right\" src=\"kit-icon:171/20x20/g\""));
  QVERIFY(rich.contains("bgcolor=\"blue\""));
  // No tray position is known offscreen: the balloon points at the screen's corner.
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  QVERIFY(screen.contains(window.balloon().geometry()));
  // manhattanLength adds the horizontal and vertical distance, so the two together must stay under
  // 20 pixels.
  QVERIFY((window.balloon().anchor() - screen.bottomRight()).manhattanLength() < 20);
  QTest::mouseClick(&window.balloon(), Qt::LeftButton);
  QVERIFY(!window.balloon().isVisible());
}

void MainWindowTest::TitleBarCloseKeepsTheClientUntilAStop() {
  ClientFolder folder;
  RecordingPrompter prompter;
  MainWindow window(prompter, folder.files());
  window.ShowAtLaunch();
  QVERIFY(QTest::qWaitForWindowExposed(&window));

  window.close();
  // Gives a wrongly started end time to show itself; without the wait, ended() could still be
  // false merely because nothing had run yet.
  QTest::qWait(300);
  QVERIFY(!window.ended());
  // Without a system tray the window is minimised, not hidden, so that it stays reachable.
  QVERIFY(TrayIcon::Available() ? !window.isVisible() : window.isMinimized());

  // After a stop the same close() does end the window, even though no service was ever started
  // here.
  window.OnStop();
  window.close();
  QTRY_VERIFY_WITH_TIMEOUT(window.ended(), 5'000);
}

void MainWindowTest::TrayClicksAndShowItemBringTheWindowBack_data() {
  QTest::addColumn<int>("reason");  // an activation reason; -1: the menu's show item
  QTest::addColumn<bool>("shows");
  QTest::newRow("single click") << int{QSystemTrayIcon::Trigger} << true;
  QTest::newRow("double click") << int{QSystemTrayIcon::DoubleClick} << true;
  // No activation reason is negative, so -1 cannot be mistaken for a real click.
  QTest::newRow("show item") << -1 << true;
  QTest::newRow("right click") << int{QSystemTrayIcon::Context} << false;
  QTest::newRow("middle click") << int{QSystemTrayIcon::MiddleClick} << false;
}

void MainWindowTest::TrayClicksAndShowItemBringTheWindowBack() {
  QFETCH(int, reason);
  QFETCH(bool, shows);
  ClientFolder folder;
  RecordingPrompter prompter;
  MainWindow window(prompter, folder.files());
  window.ShowAtLaunch();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  // Each reason is tried from both ways of being away, hidden and minimised, on the same window.
  for (const bool minimised : {false, true}) {
    if (minimised) {
      window.showMinimized();
    } else {
      window.hide();
    }
    if (reason < 0) {
      TrayCommand(window, "showAction").trigger();
    } else {
      // Signals of a QObject are public, so the test can emit activated itself and needs no real
      // tray to click on.
      emit window.tray().icon().activated(static_cast<QSystemTrayIcon::ActivationReason>(reason));
    }
    // A minimised window still counts as visible in Qt, so both conditions are needed. For the
    // rows that must not react, the window has to stay away.
    QCOMPARE(window.isVisible() && !window.isMinimized(), shows);
  }
  QCOMPARE(TrayCommand(window, "showAction").text(), QString::fromUtf8("显示主窗口"));
}

void MainWindowTest::IconButtonLightensOnHover() {
  QWidget parent;
  IconButton button("startButton", QString::fromUtf8("启动服务"), &parent);
  button.SetColorOffset(30);
  const QColor normal = button.BackgroundColor();
  // The events are built by hand and sent straight to the button, so the result does not depend on
  // where the real pointer is.
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QApplication::sendEvent(&button, &enter);
  const QColor hovered = button.BackgroundColor();
  // The offset is added to each channel and capped at 255: a red of 240 would give 255, not 270.
  QCOMPARE(hovered.red(), std::min(255, normal.red() + 30));
  QCOMPARE(hovered.blue(), std::min(255, normal.blue() + 30));
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(&button, &leave);
  QCOMPARE(button.BackgroundColor(), normal);
  button.setEnabled(false);
  QApplication::sendEvent(&button, &enter);
  QCOMPARE(button.BackgroundColor(), normal);  // a disabled button does not light up
}

void MainWindowTest::AboutLinkReactsStrictlyInsideItsArea() {
  std::vector<std::string> opened;
  // Replaces the opening of a site with a recorder, so that no browser is started.
  SetSiteOpener([&](const std::string& url) { opened.push_back(url); });
  SetServiceSiteUrl("https://provider.test/");
  AboutPage page(nullptr);
  page.show();
  QLabel& link = page.link_label();
  QCOMPARE(link.text(), QString("https://provider.test/"));
  QVERIFY(link.isVisible());
  QVERIFY(
      page.about_text().text().contains(QString::fromUtf8("版本:%1 BETA").arg(ProjectVersion())));
  const QRect area = link.geometry();
  // The events go to the page, not to the label, because the page itself decides whether a point
  // hits the link. The points come from the label's geometry, which is in its parent's
  // coordinates.
  auto send = [&](QEvent::Type type, QPoint point) {
    QMouseEvent event(type, point, page.mapToGlobal(point), Qt::LeftButton,
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&page, &event);
  };

  send(QEvent::MouseMove, area.center());
  QVERIFY(page.link().hovered());
  QVERIFY(link.font().underline());
  // QRect::contains counts an edge point as inside by default, so this holds the page to the
  // strict test: left() is already outside.
  send(QEvent::MouseMove, QPoint(area.left(), area.center().y()));  // on the border: outside
  QVERIFY(!page.link().hovered());
  QVERIFY(!link.font().underline());
  send(QEvent::MouseButtonPress, QPoint(area.center().x(), area.top()));
  QVERIFY(opened.empty());
  send(QEvent::MouseButtonPress, area.center());
  QCOMPARE(Texts(opened), QStringList({QString("https://provider.test/")}));

  // Without the provider's site the page shows no link and its area opens nothing.
  SetServiceSiteUrl("");
  // The page is hidden and shown again after the address is cleared, and the link must be gone by
  // then.
  page.hide();
  page.show();
  QVERIFY(!link.isVisible());
  send(QEvent::MouseButtonPress, area.center());
  // Still the one entry from the earlier click, so the last press opened nothing.
  QCOMPARE(opened.size(), std::size_t{1});
  // The recorder refers to the local vector, so it is removed before the vector goes out of scope.
  SetSiteOpener(nullptr);
}

// The provider's halyard.ini names the site: the about page and the login dialog link to it;
// a folder without it shows no link at all.
void MainWindowTest::SiteLinksFollowTheProvidersSetting() {
  // The round without a setting comes second on purpose of the check: an address left over from
  // the first round would show up as a visible link.
  for (const bool provided : {true, false}) {
    ClientFolder folder;
    if (provided) {
      std::ofstream(HalyardIniPath(folder.files().config_path))
          << "site_url=https://provider.test/\n";
    }
    RecordingPrompter prompter;
    MainWindow window(prompter, folder.files());
    window.show();
    // A widget on a tab that is not current is never visible, so the about page must be in front
    // before the link is judged.
    window.tabs().setCurrentWidget(&window.tabs().about());
    QLabel* link = Find<QLabel>(window, "siteLinkLabel");
    QCOMPARE(link->isVisible(), provided);
    if (provided) QCOMPARE(link->text(), QString("https://provider.test/"));
    LoginDialog login(prompter, "alice", &window);
    login.show();
    QCOMPARE(Find<QPushButton>(login, "registerButton")->isVisible(), provided);
  }
}

// A login answer's end: the account page and the running tray tip show the time left, and the
// notice of the last hour is kept in halyard.ini as shown.
void MainWindowTest::AccountEndShowsOnThePageAndInTheTip() {
  ClientFolder folder;
  RecordingPrompter prompter;
  MainWindow window(prompter, folder.files());
  // 1859 seconds are 30 whole minutes with 59 seconds to spare. Only when more than those 59
  // seconds have passed does the page show 29, which is why both texts are accepted.
  window.target().PostEvent(
      event::AccountInfo{{"帐户名：demo"}, event::AccountTerms{0, 1800 + 59, ""}});
  QTRY_VERIFY(window.tabs().account().edit().toPlainText().startsWith(
      QString::fromUtf8("帐户名：demo\n\n剩余时间：")));
  // The text splits into the account name, an empty line and the time left, so the third piece has
  // index 2.
  const QString end_line = window.tabs().account().edit().toPlainText().split('\n').at(2);
  QVERIFY2(end_line == QString::fromUtf8("剩余时间：30分") ||
               end_line == QString::fromUtf8("剩余时间：29分"),
           qPrintable(end_line));
  window.SetTrayState(TrayImage::kRunning, "tip");
  QCOMPARE(window.tray().icon().toolTip(), "tip\n" + end_line);
  std::ifstream ini(HalyardIniPath(folder.files().config_path));
  const std::string kept((std::istreambuf_iterator<char>(ini)), std::istreambuf_iterator<char>());
  // About half an hour is below all three marks of 3d, 1d and 1h, and the single entry lists them
  // together. Only the fixed start of its key is looked for.
  QVERIFY2(kept.find("notices_shown_") != std::string::npos &&
               kept.find("=time 3d,1d,1h\n") != std::string::npos,
           kept.c_str());
}

}  // namespace halyard::test

QTEST_MAIN(halyard::test::MainWindowTest)
#include "main_window_test.moc"
