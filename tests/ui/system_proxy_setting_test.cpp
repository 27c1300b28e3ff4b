// The system proxy check box of the network settings page: it shows halyard.ini's setting,
// a save writes it there (config.ini keeps its fixed lines), cancel writes nothing, and
// restore defaults clears it.
#include <QCheckBox>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

#include "settings/halyard_ini.h"
#include "settings/server_entry.h"
#include "ui/settings_dialog.h"
#include "ui_fixture.h"

namespace halyard::test {

namespace {

std::string FileText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace

class SystemProxySettingTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { UseShortTimings(); }
  void TheBoxFollowsHalyardIniAndOnlyASaveWritesIt();
};

void SystemProxySettingTest::TheBoxFollowsHalyardIniAndOnlyASaveWritesIt() {
  ClientFolder folder;
  folder.WriteConfig(ValidConfig());
  folder.WriteServerList("1 east first 10.0.0.1 9001|;");
  const std::string ini = HalyardIniPath(folder.files().config_path);
  RunningConfig() = folder.ReadConfig();
  RecordingPrompter prompter;
  ServerEntry chosen;

  {  // off when there is no halyard.ini; ticked and cancelled: nothing is written
    SettingsDialog dialog(prompter, folder.files(), chosen, nullptr);
    QCheckBox* box = Find<QCheckBox>(dialog, "systemProxyCheck");
    QVERIFY(box != nullptr);
    QCOMPARE(box->text(), QString::fromUtf8("自动设置系统代理"));
    QVERIFY(!box->isChecked());
    box->click();
    QTest::mouseClick(Find<QPushButton>(dialog, "cancelButton"), Qt::LeftButton);
    QVERIFY(!std::filesystem::exists(ini));
  }
  {  // ticked and saved: halyard.ini holds it, config.ini has no line for it
    SettingsDialog dialog(prompter, folder.files(), chosen, nullptr);
    Find<QCheckBox>(dialog, "systemProxyCheck")->click();
    QTest::mouseClick(Find<QPushButton>(dialog, "saveButton"), Qt::LeftButton);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(FileText(ini), std::string("system_proxy=1\nroute_mode=global\nlan_direct=1\n"
                                        "local_lookup=1\n"));
    // The save writes config.ini again (the password under a fresh nonce), with its 14 lines.
    const std::string config = FileText(folder.files().config_path);
    QCOMPARE(std::count(config.begin(), config.end(), '\n'), std::ptrdiff_t{14});
    QVERIFY(config.find("system_proxy") == std::string::npos);
  }
  {  // shown ticked at the next opening; restore defaults clears it, and the save writes that
    SettingsDialog dialog(prompter, folder.files(), chosen, nullptr);
    QCheckBox* box = Find<QCheckBox>(dialog, "systemProxyCheck");
    QVERIFY(box->isChecked());
    QTest::mouseClick(Find<QPushButton>(dialog, "defaultsButton"), Qt::LeftButton);
    QVERIFY(!box->isChecked());
    QTest::mouseClick(Find<QPushButton>(dialog, "saveButton"), Qt::LeftButton);
    QCOMPARE(FileText(ini), std::string("system_proxy=0\nroute_mode=global\nlan_direct=1\n"
                                        "local_lookup=1\n"));
  }
}

}  // namespace halyard::test

QTEST_MAIN(halyard::test::SystemProxySettingTest)
#include "system_proxy_setting_test.moc"
