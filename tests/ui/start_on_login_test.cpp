// The start on login box of the account settings page: ticking it writes the autostart entry
// that starts this window hidden in this folder, clearing it removes the entry, and a failure
// says so and leaves the box as the entry is.
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include "ui/main_window.h"
#include "ui/settings_dialog.h"
#include "ui/tray_icon.h"
#include "ui_fixture.h"

namespace halyard::test {

class StartOnLoginTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { UseShortTimings(); }
  void TheBoxWritesAndRemovesTheEntry();
  void AnEntryThatCannotBeWrittenIsReported();
  void TheHiddenStartLeavesStartMiniAlone();
};

namespace {

QString EntryPath(const ClientFolder& folder) {
  return folder.path() + QStringLiteral("/autostart/halyard.desktop");
}

QString ExecLine(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return QString();
  for (const QByteArray& line : file.readAll().split('\n')) {
    if (line.startsWith("Exec=")) return QString::fromUtf8(line.mid(5));
  }
  return QString();
}

}  // namespace

void StartOnLoginTest::TheBoxWritesAndRemovesTheEntry() {
  ClientFolder folder;  // the configuration home too; the client's files are not in its halyard/
  folder.WriteConfig(ValidConfig());
  RunningConfig() = folder.ReadConfig();
  RecordingPrompter prompter;
  ServerEntry chosen;
  SettingsDialog dialog(prompter, folder.files(), chosen, nullptr);
  QCheckBox* box = Find<QCheckBox>(dialog, "startOnLoginCheck");
  QVERIFY(box != nullptr);
  QVERIFY(!box->isChecked());  // off by default
  const std::size_t messages_before = prompter.messages.size();
  const QByteArray config_before = [&] {
    QFile file(QString::fromStdString(folder.files().config_path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }();

  QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(4, box->height() / 2));
  QVERIFY(box->isChecked());
  QVERIFY(QFile::exists(EntryPath(folder)));
  QCOMPARE(ExecLine(EntryPath(folder)), QCoreApplication::applicationFilePath() +
                                            QStringLiteral(" --hidden --folder ") +
                                            QDir::cleanPath(folder.path()));
  QProcess validate;
  validate.start(QStringLiteral("desktop-file-validate"), {EntryPath(folder)});
  QVERIFY(validate.waitForFinished(10'000));
  QCOMPARE(validate.exitCode(), 0);

  QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(4, box->height() / 2));
  QVERIFY(!box->isChecked());
  QVERIFY(!QFile::exists(EntryPath(folder)));
  QCOMPARE(prompter.messages.size(), messages_before);

  // The entry is the setting: config.ini keeps its lines.
  QFile config(QString::fromStdString(folder.files().config_path));
  QVERIFY(config.open(QIODevice::ReadOnly));
  QCOMPARE(config.readAll(), config_before);
}

void StartOnLoginTest::AnEntryThatCannotBeWrittenIsReported() {
  ClientFolder folder;
  QFile blocker(folder.path() + QStringLiteral("/autostart"));  // a file where the folder goes
  QVERIFY(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  RecordingPrompter prompter;
  ServerEntry chosen;
  SettingsDialog dialog(prompter, folder.files(), chosen, nullptr);
  QCheckBox* box = Find<QCheckBox>(dialog, "startOnLoginCheck");
  QVERIFY(box != nullptr);
  prompter.messages.clear();  // what the dialog says about the missing server list

  QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(4, box->height() / 2));
  QVERIFY(!box->isChecked());
  QCOMPARE(Texts(prompter.messages), QStringList({QString::fromUtf8("开机自动启动设置失败!")}));
}

void StartOnLoginTest::TheHiddenStartLeavesStartMiniAlone() {
  ClientFolder folder;
  AppConfig config = ValidConfig();
  config.start_mini = 0;
  config.auto_login = 0;
  folder.WriteConfig(config);
  RecordingPrompter prompter;
  MainWindow window(prompter, folder.files());
  window.ShowAtLaunch(/*hidden=*/true);
  QTest::qWait(50);
  // In the tray, or minimised where the desktop has none; never shown as a window.
  if (TrayIcon::Available()) {
    QVERIFY(!window.isVisible());
  } else {
    QVERIFY(window.isMinimized());
  }
  QCOMPARE(folder.ReadConfig().start_mini, std::uint8_t{0});
  window.OnExit();
  QTRY_VERIFY_WITH_TIMEOUT(window.ended(), 5000);
}

}  // namespace halyard::test

QTEST_MAIN(halyard::test::StartOnLoginTest)
#include "start_on_login_test.moc"
