// Restore defaults in the settings dialog: every page shows at once what a save then writes,
// field by field, starting from settings that differ from the defaults in each of them.
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include "settings/md5_digest.h"
#include "settings/server_entry.h"
#include "ui/ip_address_edit.h"
#include "ui/settings_dialog.h"
#include "ui_fixture.h"

namespace halyard::test {

namespace {

// The server whose row is ticked, or "" for none.
QString TickedServer(QTableWidget& list) {
  // Column 0 carries both the server number and its check box; the first ticked row from the top
  // gives the answer.
  for (int row = 0; row < list.rowCount(); ++row) {
    if (list.item(row, 0)->checkState() == Qt::Checked) return list.item(row, 0)->text();
  }
  return QString();
}

QString Checked(QWidget& dialog, const char* name) {
  QCheckBox* box = Find<QCheckBox>(dialog, QString::fromLatin1(name));
  // A missing box gives a word that no expected value equals, so the row fails with a readable
  // text instead of a null access; 1 and 0 match how the config's numeric fields print.
  return box == nullptr ? QStringLiteral("missing") : QString::number(box->isChecked() ? 1 : 0);
}

QString EditText(QWidget& dialog, const char* name) {
  QLineEdit* edit = Find<QLineEdit>(dialog, QString::fromLatin1(name));
  return edit == nullptr ? QStringLiteral("missing") : edit->text();
}

// Each field as the pages show it, and as config.ini holds it, in the same words.
struct FieldView {
  const char* field;
  QString (*shown)(QWidget& dialog);
  QString (*saved)(const AppConfig& saved);
};

// The order must match kDefaults below, which is read by the same index. A port shows as box and
// edit joined, "1:8080"; the saved side has a fixed "1:", so the two agree only with the box
// ticked.
const FieldView kFields[] = {
    {"http port",
     [](QWidget& d) { return Checked(d, "httpPortCheck") + ":" + EditText(d, "httpPortEdit"); },
     [](const AppConfig& c) { return QString("1:%1").arg(c.local_http_port); }},
    {"socks port",
     [](QWidget& d) { return Checked(d, "socksPortCheck") + ":" + EditText(d, "socksPortEdit"); },
     [](const AppConfig& c) { return QString("1:%1").arg(c.local_socks_port); }},
    {"local address",
     [](QWidget& d) {
       return QString::fromStdString(Find<IpAddressEdit>(d, "localAddressEdit")->Text());
     },
     [](const AppConfig& c) { return QString::fromStdString(c.local_ip); }},
    {"remember password", [](QWidget& d) { return Checked(d, "rememberPasswordCheck"); },
     [](const AppConfig& c) { return QString::number(c.save_usr_passwd); }},
    {"auto login", [](QWidget& d) { return Checked(d, "autoLoginCheck"); },
     [](const AppConfig& c) { return QString::number(c.auto_login); }},
    {"start minimised", [](QWidget& d) { return Checked(d, "startMinimizedCheck"); },
     [](const AppConfig& c) { return QString::number(c.start_mini); }},
    {"auto reconnect", [](QWidget& d) { return Checked(d, "autoReconnectCheck"); },
     [](const AppConfig& c) { return QString::number(c.auto_conn); }},
    {"chosen server", [](QWidget& d) { return TickedServer(*Find<QTableWidget>(d, "serverList")); },
     [](const AppConfig& c) { return QString::number(c.cur_server_id); }},
    {"account", [](QWidget& d) { return EditText(d, "accountEdit"); },
     [](const AppConfig& c) { return QString::fromStdString(c.usr_name); }},
};

}  // namespace

class SettingsDefaultsTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { UseShortTimings(); }
  void PagesShowWhatTheSaveWrites_data();
  void PagesShowWhatTheSaveWrites();
};

void SettingsDefaultsTest::PagesShowWhatTheSaveWrites_data() {
  QTest::addColumn<int>("field");
  QTest::addColumn<QString>("shown");  // after restore defaults, before the save
  // Index i pairs a field with its expected text: 1 gives "socks port" and "1:1080". A field added
  // to the table needs a text at the same place, or the index would run past the end of the array.
  for (int i = 0; i < int(std::size(kFields)); ++i) {
    static const char* const kDefaults[] = {"1:8080", "1:1080", "127.0.0.1", "1",    "0",
                                            "0",      "1",      "1",         "alice"};
    QTest::newRow(kFields[i].field) << i << QString::fromLatin1(kDefaults[i]);
  }
}

void SettingsDefaultsTest::PagesShowWhatTheSaveWrites() {
  QFETCH(int, field);
  QFETCH(QString, shown);
  ClientFolder folder;
  AppConfig custom = ValidConfig();  // alice, password "secret" remembered
  custom.local_http_port = 0;        // off: the box cleared, the edit read-only and empty
  custom.local_socks_port = 9001;
  custom.local_ip = "10.1.2.3";
  custom.save_usr_passwd = 1;
  custom.auto_login = 1;
  custom.start_mini = 1;
  custom.auto_conn = 0;
  // Server 2 is in the list written below, so a default of 1 has to move the tick.
  custom.cur_server_id = 2;
  folder.WriteConfig(custom);
  folder.WriteServerList("1 east first 10.0.0.1 9001|;2 south second 10.0.0.2 9002|;");
  // The files must be written before this read, and the read comes before the dialog is built, as
  // at a client's start.
  RunningConfig() = folder.ReadConfig();
  RecordingPrompter prompter;
  ServerEntry chosen;
  SettingsDialog dialog(prompter, folder.files(), chosen, nullptr);
  // Each data row repeats the whole run in a new folder but compares one field, so a failure names
  // that field.
  const FieldView& view = kFields[field];

  QTest::mouseClick(Find<QPushButton>(dialog, "defaultsButton"), Qt::LeftButton);
  QCOMPARE(view.shown(dialog), shown);

  QTest::mouseClick(Find<QPushButton>(dialog, "saveButton"), Qt::LeftButton);
  QCOMPARE(dialog.result(), int(QDialog::Accepted));
  const AppConfig saved = folder.ReadConfig();
  // Read back from the file and held against the same text as the page: "1:1080" both times for
  // the socks port.
  QCOMPARE(view.saved(saved), shown);
  QCOMPARE(saved.usr_passwd, Md5Digest::Hex("secret"));  // the password stays as stored
}

}  // namespace halyard::test

// Supplies main(), which makes the application object and runs the slots; the .moc follows because
// the Q_OBJECT class is declared in this source file.
QTEST_MAIN(halyard::test::SettingsDefaultsTest)
#include "settings_defaults_test.moc"
