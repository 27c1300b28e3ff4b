// The system proxy choice of the network settings page (off, 手动, 自动 (PAC)): it shows
// halyard.ini's setting, a save writes it there (config.ini keeps its fixed lines), cancel
// writes nothing, and restore defaults turns it off. While the service runs, the switch (the
// dialog's and the tray menu's) applies at once: GNOME's proxy settings, read back through
// gsettings with its key file backend in the test's own folder, follow it without a restart
// or a restart box.
#include <QAction>
#include <QComboBox>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <string>

#include "settings/halyard_ini.h"
#include "settings/md5_digest.h"
#include "settings/server_entry.h"
#include "support/temp_folder.h"
#include "ui/main_window.h"
#include "ui/settings_dialog.h"
#include "ui_fixture.h"

namespace halyard::test {

namespace {

const char kSchemas[] = "/usr/share/glib-2.0/schemas";

QString GnomeProxy(const char* schema, const char* key) {
  QProcess gsettings;
  gsettings.start(QStringLiteral("gsettings"),
                  {QStringLiteral("get"), QString::fromLatin1(schema), QString::fromLatin1(key)});
  if (!gsettings.waitForFinished(10'000)) return QStringLiteral("(gsettings hung)");
  return QString::fromUtf8(gsettings.readAllStandardOutput()).trimmed();
}

bool GnomeProxySettingsUsable() {
  QProcess gsettings;
  gsettings.start(QStringLiteral("gsettings"),
                  {QStringLiteral("list-keys"), QStringLiteral("org.gnome.system.proxy")});
  return gsettings.waitForFinished(10'000) && gsettings.exitStatus() == QProcess::NormalExit &&
         gsettings.exitCode() == 0;
}

}  // namespace

class SystemProxySettingTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { UseShortTimings(); }
  void TheBoxFollowsHalyardIniAndOnlyASaveWritesIt();
  void TheSwitchAppliesAtOnceWhileRunning();
};

void SystemProxySettingTest::TheBoxFollowsHalyardIniAndOnlyASaveWritesIt() {
  ClientFolder folder;
  folder.WriteConfig(ValidConfig());
  folder.WriteServerList("1 east first 10.0.0.1 9001|;");
  const std::string ini = HalyardIniPath(folder.files().config_path);
  RunningConfig() = folder.ReadConfig();
  RecordingPrompter prompter;
  ServerEntry chosen;

  {  // off when there is no halyard.ini; chosen and cancelled: nothing is written
    SettingsDialog dialog(prompter, folder.files(), chosen, nullptr);
    QComboBox* choice = Find<QComboBox>(dialog, "systemProxyChoice");
    QVERIFY(choice != nullptr);
    QCOMPARE(choice->count(), 3);
    QCOMPARE(choice->itemText(0), QString::fromUtf8("关闭"));
    QCOMPARE(choice->itemText(1), QString::fromUtf8("手动"));
    QCOMPARE(choice->itemText(2), QString::fromUtf8("自动 (PAC)"));
    QCOMPARE(choice->currentIndex(), 0);
    choice->setCurrentIndex(1);
    QTest::mouseClick(Find<QPushButton>(dialog, "cancelButton"), Qt::LeftButton);
    QVERIFY(!std::filesystem::exists(ini));
  }
  {  // 自动 (PAC) saved: halyard.ini holds it, config.ini has no line for it
    SettingsDialog dialog(prompter, folder.files(), chosen, nullptr);
    Find<QComboBox>(dialog, "systemProxyChoice")->setCurrentIndex(2);
    QTest::mouseClick(Find<QPushButton>(dialog, "saveButton"), Qt::LeftButton);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(ReadWholeFile(ini), std::string("system_proxy=2\nroute_mode=global\nlan_direct=1\n"
                                             "local_lookup=1\nnotifications=1\n"));
    // The save writes config.ini again (the password under a fresh nonce), with its 14 lines.
    const std::string config = ReadWholeFile(folder.files().config_path);
    QCOMPARE(std::count(config.begin(), config.end(), '\n'), std::ptrdiff_t{14});
    QVERIFY(config.find("system_proxy") == std::string::npos);
  }
  {  // shown at the next opening; restore defaults turns it off, and the save writes that
    SettingsDialog dialog(prompter, folder.files(), chosen, nullptr);
    QComboBox* choice = Find<QComboBox>(dialog, "systemProxyChoice");
    QCOMPARE(choice->currentIndex(), 2);
    QTest::mouseClick(Find<QPushButton>(dialog, "defaultsButton"), Qt::LeftButton);
    QCOMPARE(choice->currentIndex(), 0);
    QTest::mouseClick(Find<QPushButton>(dialog, "saveButton"), Qt::LeftButton);
    QCOMPARE(ReadWholeFile(ini), std::string("system_proxy=0\nroute_mode=global\nlan_direct=1\n"
                                             "local_lookup=1\nnotifications=1\n"));
  }
}

void SystemProxySettingTest::TheSwitchAppliesAtOnceWhileRunning() {
  ClientFolder folder;  // its own XDG_CONFIG_HOME: the key file lives there
  qputenv("GSETTINGS_BACKEND", "keyfile");
  qputenv("GSETTINGS_SCHEMA_DIR", kSchemas);
  if (!GnomeProxySettingsUsable()) QSKIP("gsettings or org.gnome.system.proxy is not installed");
  ReferenceServerProcess server;
  QVERIFY2(server.started(), qPrintable(server.output()));
  AppConfig config = ValidConfig();
  config.usr_name = "demo";
  config.usr_passwd = Md5Digest::Hex("demo");
  config.local_http_port = test::FreeLoopbackPort();
  config.local_socks_port = test::FreeLoopbackPort();
  folder.WriteConfig(config);
  folder.WriteServerList("1 reference loopback 127.0.0.1 " + std::to_string(server.control_port()) +
                         "|;");
  RecordingPrompter prompter;
  MainWindow window(prompter, folder.files());
  window.OnStart();
  QTRY_COMPARE_WITH_TIMEOUT(window.status_text(), QString::fromUtf8("  服务启动,登录账号:demo"),
                            15'000);
  QCOMPARE(GnomeProxy("org.gnome.system.proxy", "mode"), QString("'none'"));
  const QString own_http_port = GnomeProxy("org.gnome.system.proxy.http", "port");

  // 手动 in the dialog and saved: pointed at the ports at once, without a box.
  OnNextModal<SettingsDialog>([](SettingsDialog& dialog) {
    Find<QComboBox>(dialog, "systemProxyChoice")->setCurrentIndex(1);
    QTest::mouseClick(Find<QPushButton>(dialog, "saveButton"), Qt::LeftButton);
  });
  window.OnSettings();
  QCOMPARE(Texts(prompter.messages).join(" | "), QString());
  QCOMPARE(GnomeProxy("org.gnome.system.proxy", "mode"), QString("'manual'"));
  QCOMPARE(GnomeProxy("org.gnome.system.proxy.socks", "port"),
           QString::number(config.local_socks_port));
  QCOMPARE(GnomeProxy("org.gnome.system.proxy.http", "port"),
           QString::number(config.local_http_port));
  QMenu& menu = window.tray().menu();
  QAction* off = menu.findChild<QAction*>("systemProxyOffAction");
  QAction* manual = menu.findChild<QAction*>("systemProxyManualAction");
  QAction* script = menu.findChild<QAction*>("systemProxyAutoAction");
  QVERIFY(off != nullptr && manual != nullptr && script != nullptr);
  QVERIFY(manual->isChecked() && !off->isChecked() && !script->isChecked());

  // 自动 (PAC) from the tray menu: the desktop reads the HTTP port's script, and it is stored.
  script->trigger();
  QCOMPARE(GnomeProxy("org.gnome.system.proxy", "mode"), QString("'auto'"));
  QCOMPARE(GnomeProxy("org.gnome.system.proxy", "autoconfig-url"),
           QString("'http://127.0.0.1:%1/proxy.pac'").arg(config.local_http_port));
  QCOMPARE(GnomeProxy("org.gnome.system.proxy.http", "port"), own_http_port);  // given back
  QVERIFY(ReadWholeFile(HalyardIniPath(folder.files().config_path)).rfind("system_proxy=2\n", 0) ==
          0);
  QVERIFY(script->isChecked() && !manual->isChecked());

  // Switched off from the tray menu: the desktop's own settings are back, and stored.
  off->trigger();
  QCOMPARE(GnomeProxy("org.gnome.system.proxy", "mode"), QString("'none'"));
  QCOMPARE(GnomeProxy("org.gnome.system.proxy", "autoconfig-url"), QString("''"));
  QVERIFY(ReadWholeFile(HalyardIniPath(folder.files().config_path)).rfind("system_proxy=0\n", 0) ==
          0);
  QVERIFY(off->isChecked() && !script->isChecked());

  // A port change still waits for a new login, and says so.
  OnNextModal<SettingsDialog>([](SettingsDialog& dialog) {
    TypeInto(dialog, "httpPortEdit", QString::number(test::FreeLoopbackPort()));
    QTest::mouseClick(Find<QPushButton>(dialog, "saveButton"), Qt::LeftButton);
  });
  window.OnSettings();
  QCOMPARE(Texts(prompter.messages),
           QStringList{QString::fromUtf8("保存配置信息成功，重启代理客户端即可生效!")});
  qunsetenv("GSETTINGS_BACKEND");
}

}  // namespace halyard::test

QTEST_MAIN(halyard::test::SystemProxySettingTest)
#include "system_proxy_setting_test.moc"
