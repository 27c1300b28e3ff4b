// The notifications check box of the account settings page: on with no halyard.ini, a save
// writes it there and the running window heeds it at once (no restart), and restore defaults
// turns it on again.
#include <QCheckBox>
#include <QPushButton>
#include <QTest>
#include <string>

#include "settings/halyard_ini.h"
#include "support/temp_folder.h"
#include "ui/main_window.h"
#include "ui/settings_dialog.h"
#include "ui_fixture.h"

namespace halyard::test {

class NotificationsSettingTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { UseShortTimings(); }
  void TheBoxIsSavedAndHeededAtOnce();
};

void NotificationsSettingTest::TheBoxIsSavedAndHeededAtOnce() {
  ClientFolder folder;
  folder.WriteConfig(ValidConfig());
  folder.WriteServerList("1 east first 10.0.0.1 9001|;");
  const std::string ini = HalyardIniPath(folder.files().config_path);
  RecordingPrompter prompter;
  MainWindow window(prompter, folder.files());
  QCOMPARE(RunningConfig().notifications, 1);

  bool seen_on = false;
  OnNextModal<SettingsDialog>([&](SettingsDialog& settings) {
    QCheckBox* box = Find<QCheckBox>(settings, "notificationsCheck");
    seen_on = box->isChecked();
    box->click();
    QTest::mouseClick(Find<QPushButton>(settings, "saveButton"), Qt::LeftButton);
  });
  window.OnSettings();
  QVERIFY(seen_on);
  QVERIFY2(ReadWholeFile(ini).find("notifications=0\n") != std::string::npos,
           ReadWholeFile(ini).c_str());
  QCOMPARE(RunningConfig().notifications, 0);

  ServerEntry chosen;
  SettingsDialog dialog(prompter, folder.files(), chosen, nullptr);
  QCheckBox* box = Find<QCheckBox>(dialog, "notificationsCheck");
  QVERIFY(!box->isChecked());
  dialog.RestoreDefaults();
  QVERIFY(box->isChecked());
}

}  // namespace halyard::test

QTEST_MAIN(halyard::test::NotificationsSettingTest)
#include "notifications_setting_test.moc"
