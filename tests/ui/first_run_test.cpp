// A first run from the window alone: from an empty configuration folder, the user names the
// list server of a running halyard-server on the server page (on a port whose cipher text
// does not survive config.ini's line format as raw bytes), fetches the list, enters the
// account, starts, and a page comes through the SOCKS5 port. No box calls the missing list a
// failure: the page says there is none yet, and its date shows once one was fetched; a save
// without an account takes the user to the account field.
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <string>

#include <arpa/inet.h>

#include "control/client_startup.h"
#include "control/desktop/client_folder.h"
#include "settings/config_store.h"
#include "support/http_origin.h"
#include "support/loopback.h"
#include "ui/main_window.h"
#include "ui/settings_dialog.h"
#include "ui_fixture.h"

namespace halyard::test {

namespace {

// Where the client keeps its files, started with this configuration home in this working
// folder: the one place that knows the folder rule.
// The client's default folder under a fresh XDG_CONFIG_HOME, as the window makes it at launch;
// the program starts elsewhere, and no provider's files are found.
ClientFiles FirstRunFiles(const QString& config_home, const QString& work_folder) {
  qputenv("XDG_CONFIG_HOME", config_home.toUtf8());
  qputenv("XDG_DATA_DIRS", work_folder.toUtf8());
  QDir::setCurrent(work_folder);
  PreparedFolder prepared = PrepareClientFolder("");
  return prepared.files ? *prepared.files : ClientFiles{};
}

// A port for the list server whose enciphered form needs the hex form in config.ini: one of
// the two known ones when it is free, else a free one found by the store's own choice.
std::uint16_t UnstorableRawListPort() {
  const auto needs_hex = [](std::uint16_t port) {
    return ConfigStore::StoredCipherValue("srv_port", std::to_string(port)).rfind("hex:", 0) == 0;
  };
  for (const std::uint16_t port : {29444, 38445}) {
    if (needs_hex(port) && LoopbackPortIsFree(port)) return port;
  }
  for (int attempt = 0; attempt < 500; ++attempt) {
    const std::uint16_t port = FreeLoopbackPort();
    if (port != 0 && needs_hex(port)) return port;
  }
  return 0;
}

void Check(QWidget& window, const QString& name, bool checked) {
  auto* box = Find<QCheckBox>(window, name);
  QVERIFY2(box != nullptr, qPrintable(name));
  if (box->isChecked() != checked) QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(4, 4));
  QCOMPARE(box->isChecked(), checked);
}

void ClickTab(QTabWidget& tabs, int index) {
  QTabBar& bar = *tabs.tabBar();
  QTest::mouseClick(&bar, Qt::LeftButton, {}, bar.tabRect(index).center());
  QCOMPARE(tabs.currentIndex(), index);
}

}  // namespace

class FirstRunTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { UseShortTimings(); }
  void WindowAloneTakesAnEmptyFolderToAWorkingProxy();
};

void FirstRunTest::WindowAloneTakesAnEmptyFolderToAWorkingProxy() {
  const std::uint16_t list_port = UnstorableRawListPort();
  QVERIFY(list_port != 0);
  ReferenceServerProcess server(list_port, {"--allow-private"});  // the origin is on loopback
  QVERIFY2(server.started(), qPrintable(server.output()));
  HttpOrigin origin;
  QVERIFY(origin.started());
  QTemporaryDir config_home;
  QTemporaryDir work_folder;
  qputenv("XDG_CONFIG_HOME", config_home.path().toUtf8());
  const QString old_folder = QDir::currentPath();
  const ClientFiles files = FirstRunFiles(config_home.path(), work_folder.path());
  RunningConfig() = AppConfig{};
  SetupConfig() = AppConfig{};
  const std::uint16_t socks_port = FreeLoopbackPort();
  const std::uint16_t http_port = FreeLoopbackPort();

  RecordingPrompter prompter;
  int false_alarms = 0;
  prompter.on_message = [&](const std::string& text) {
    if (text == "读取服务器信息失败!") ++false_alarms;
  };
  MainWindow window(prompter, files);
  window.ShowAtLaunch();
  QVERIFY(QTest::qWaitForWindowExposed(&window));

  // Start with nothing set up: the client says what to do and opens the server page.
  bool settings_opened_on_servers = false;
  OnNextModal<SettingsDialog>([&](SettingsDialog& settings) {
    settings_opened_on_servers = settings.tabs().currentWidget() == &settings.tabs().servers();
    settings.reject();
  });
  QTest::mouseClick(Find<QPushButton>(window, "startButton"), Qt::LeftButton);
  QVERIFY(settings_opened_on_servers);
  QVERIFY2(!prompter.messages.empty() &&
               prompter.messages.front().find("获取最新代理服务器") != std::string::npos,
           qPrintable(Texts(prompter.messages).join(" | ")));
  QVERIFY(
      window.tabs().run_log().edit().toPlainText().contains(QString::fromUtf8("服务启动失败:")));
  prompter.messages.clear();

  // The settings, through their controls only.
  bool settings_done = false;
  OnNextModal<SettingsDialog>([&](SettingsDialog& settings) {
    ServerPage& servers = settings.tabs().servers();
    if (!servers.no_list_hint().isVisibleTo(&settings)) return;
    if (servers.date_label().isVisibleTo(&settings)) return;  // no date before a list
    IpAddressEdit& address = servers.list_server().address();
    const char* loopback[] = {"127", "0", "0", "1"};
    for (int field = 0; field < 4; ++field) {
      QLineEdit& edit = address.field(field);
      edit.setFocus();
      edit.selectAll();
      QTest::keyClicks(&edit, loopback[field]);
    }
    TypeInto(settings, "listServerPort", QString::number(list_port));
    prompter.messages.clear();
    QTest::mouseClick(Find<QPushButton>(settings, "refreshButton"), Qt::LeftButton);
    if (!QTest::qWaitFor([&] { return !prompter.messages.empty(); }, 15'000)) return;
    if (prompter.messages.front() != "读取服务器列表成功!") return;
    QTableWidget& list = servers.list();
    if (list.rowCount() == 0) return;
    // A fresh config.ini chooses server 1, the file's first, shown last.
    if (list.item(list.rowCount() - 1, 0)->checkState() != Qt::Checked) return;
    if (servers.no_list_hint().isVisibleTo(&settings)) return;
    if (!servers.date_label().isVisibleTo(&settings)) return;

    // A save without an account: the message, and the account field to type it in.
    prompter.messages.clear();
    QTest::mouseClick(Find<QPushButton>(settings, "saveButton"), Qt::LeftButton);
    if (prompter.messages != std::vector<std::string>{"账号名不能为空!"}) return;
    if (settings.tabs().currentWidget() != &settings.tabs().account()) return;
    if (settings.focusWidget() != Find<QLineEdit>(settings, "accountEdit")) return;

    ClickTab(settings.tabs(), 1);
    TypeInto(settings, "accountEdit", "demo");
    TypeInto(settings, "passwordEdit", "demo");
    Check(settings, "rememberPasswordCheck", true);
    ClickTab(settings.tabs(), 2);
    TypeInto(settings, "socksPortEdit", QString::number(socks_port));
    TypeInto(settings, "httpPortEdit", QString::number(http_port));
    prompter.messages.clear();
    QTest::mouseClick(Find<QPushButton>(settings, "saveButton"), Qt::LeftButton);
    settings_done = true;
  });
  QTest::mouseClick(Find<QPushButton>(window, "settingsButton"), Qt::LeftButton);
  QVERIFY2(settings_done, qPrintable(Texts(prompter.messages).join(" | ")));
  QCOMPARE(false_alarms, 0);
  QCOMPARE(Texts(prompter.messages),
           QStringList({QString::fromUtf8("保存配置信息成功，重启代理客户端即可生效!")}));
  prompter.messages.clear();

  // What the window stored reads back: the list server in its hex form, the new server.dat.
  AppConfig stored;
  QVERIFY(ConfigStore().ReadConfig(files.config_path, stored));
  QCOMPARE(stored.srv_port, list_port);
  QCOMPARE(stored.srv_addr, htonl(INADDR_LOOPBACK));
  QFile config_file(QString::fromStdString(files.config_path));
  QVERIFY(config_file.open(QIODevice::ReadOnly));
  QVERIFY(config_file.readAll().contains("\r\nsrv_port hex:"));
  QVERIFY(QFile::exists(QString::fromStdString(files.server_path)));

  QTest::mouseClick(Find<QPushButton>(window, "startButton"), Qt::LeftButton);
  QTRY_COMPARE_WITH_TIMEOUT(window.status_text(), QString::fromUtf8("  服务启动,登录账号:demo"),
                            15'000);

  QProcess curl;
  curl.setProcessChannelMode(QProcess::MergedChannels);
  curl.start(QStringLiteral("curl"),
             {"--silent", "--show-error", "--max-time", "20", "--socks5-hostname",
              QStringLiteral("127.0.0.1:%1").arg(socks_port),
              QStringLiteral("http://127.0.0.1:%1/bytes/1000/1").arg(origin.port()), "-o",
              QDir(work_folder.path()).filePath("page")});
  QVERIFY(curl.waitForFinished(30'000));
  QVERIFY2(curl.exitCode() == 0, curl.readAll().constData());
  QCOMPARE(QFileInfo(QDir(work_folder.path()).filePath("page")).size(), 1000);
  QTRY_VERIFY(origin.Served() >= 1);  // the origin counts once it has sent the whole body
  QVERIFY2(prompter.messages.empty(), qPrintable(Texts(prompter.messages).join(" | ")));

  window.OnStop();
  QTRY_COMPARE_WITH_TIMEOUT(window.status_text(), QString::fromUtf8("  服务停止"), 15'000);
  QDir::setCurrent(old_folder);
}

}  // namespace halyard::test

QTEST_MAIN(halyard::test::FirstRunTest)
#include "first_run_test.moc"
