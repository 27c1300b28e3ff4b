// The settings dialog driven through its controls: the save checks and their messages, restore
// defaults, and the server page with its list download from halyard-server.
#include <QCheckBox>
#include <QDate>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTableWidget>
#include <QTest>
#include <memory>
#include <string>

#include "settings/config_key.h"
#include "settings/config_store.h"
#include "settings/des_cipher.h"
#include "settings/md5_digest.h"
#include "settings/server_entry.h"
#include "settings/server_file.h"
#include "ui/settings_dialog.h"
#include "ui_fixture.h"

namespace halyard::test {

namespace {

// QVERIFY2 returns from this helper only: with a missing button the failure is recorded, but the
// calling test goes on to its next line.
void Click(QWidget& window, const QString& name) {
  QPushButton* button = Find<QPushButton>(window, name);
  QVERIFY2(button != nullptr, qPrintable(QStringLiteral("no button %1").arg(name)));
  QTest::mouseClick(button, Qt::LeftButton);
}

// The first column of each row, top to bottom, with a "*" for a ticked box.
QStringList Rows(QTableWidget& list) {
  // Server 2 ticked in a list of three gives {"3", "2*", "1"}, so one comparison covers the order
  // of the rows and the tick together.
  QStringList rows;
  for (int row = 0; row < list.rowCount(); ++row) {
    QTableWidgetItem* item = list.item(row, 0);
    rows << item->text() + (item->checkState() == Qt::Checked ? "*" : "");
  }
  return rows;
}

// A click on the check box of a row, where the list draws it.
void ClickCheckBox(QTableWidget& list, int row) {
  // The box is painted by the style and is no widget of its own, so its place is worked out in
  // viewport coordinates. With a cell starting at 0, a margin of 3 and an indicator 16 wide, the
  // click lands at x = 11, the middle of the box. The callers show the dialog first so that the
  // rows are laid out.
  const QRect cell = list.visualRect(list.model()->index(row, 0));
  const int margin = list.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &list) + 1;
  const int indicator = list.style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, &list);
  QTest::mouseClick(list.viewport(), Qt::LeftButton, {},
                    QPoint(cell.left() + margin + indicator / 2, cell.center().y()));
}

// The numbers rise in file order, so a page that lists the file reversed is told apart from one
// that does not.
const std::string kThreeServers =
    "1 east first 10.0.0.1 9001|;2 south second 10.0.0.2 9002|;3 west third 10.0.0.3 9003|;";

// The files of a client whose window has read them at start-up.
void PrepareClient(const ClientFolder& folder, const AppConfig& config) {
  // Both files come first, then the read: RunningConfig() then holds what went through the file,
  // not the struct the test filled in.
  folder.WriteConfig(config);
  folder.WriteServerList(kThreeServers);
  RunningConfig() = folder.ReadConfig();
}

}  // namespace

// Each test makes its own folder, prompter and dialog, but RunningConfig() and SetupConfig() are
// shared by the whole process. PrepareClient() therefore has to run before the dialog is built, or
// the running settings would be those of an earlier test.
class SettingsDialogTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { UseShortTimings(); }

  void SaveChecksTheFieldsInOrder_data();
  void SaveChecksTheFieldsInOrder();
  void EmptyLocalAddressIsRefused();
  void EnterNeitherSavesNorCloses();
  void RestoreDefaultsThenSaveWritesTheDefaultsThePagesShow();
  void RestoreDefaultsThenCancelWritesNothing();
  void ServerPageListsTheFileReversedAndTicksTheCurrentServer();
  void ServerPageShowsGbkNamesOfTheFile();
  void RefreshDownloadsTheListFromTheListServer();
  void RefreshRefusesAListServerItCannotName_data();
  void RefreshRefusesAListServerItCannotName();
};

void SettingsDialogTest::SaveChecksTheFieldsInOrder_data() {
  QTest::addColumn<QString>("control");
  QTest::addColumn<QString>("typed");
  // The text doubles as the switch in the test body: a row with a message expects a refusal and an
  // untouched file, a row without one expects a save.
  QTest::addColumn<QString>("message");  // empty: saved

  const QString http_range = QString::fromUtf8("HTTP端口号必须在1～65535之间!");
  const QString socks_range = QString::fromUtf8("SOCKS端口号必须在1～65535之间!");
  // Digits followed by a letter must be refused as a whole; taking the leading 80 would save a
  // port the user did not type.
  QTest::newRow("http port with a letter is -1") << "httpPortEdit"
                                                 << "80a" << http_range;
  QTest::newRow("http port -5") << "httpPortEdit"
                                << "-5" << http_range;
  // The highest port there is; together with the next row it pins the limit from both sides.
  QTest::newRow("http port 65535") << "httpPortEdit"
                                   << "65535" << QString();
  QTest::newRow("http port 65536") << "httpPortEdit"
                                   << "65536" << http_range;
  QTest::newRow("http port empty switches it off") << "httpPortEdit"
                                                   << "" << QString();
  // Blanks around the number are dropped, so the file must hold 3128.
  QTest::newRow("http port after a space") << "httpPortEdit"
                                           << " 3128" << QString();
  QTest::newRow("socks port -5") << "socksPortEdit"
                                 << "-5" << socks_range;
  QTest::newRow("socks port 65536") << "socksPortEdit"
                                    << "65536" << socks_range;
  QTest::newRow("account empty") << "accountEdit"
                                 << "" << QString::fromUtf8("账号名不能为空!");
  // Sixteen letters are still accepted and the next row has one more, so an error of one in the
  // length check shows up in either row.
  QTest::newRow("account of 16") << "accountEdit"
                                 << "abcdefghijklmnop" << QString();
  QTest::newRow("account of 17") << "accountEdit"
                                 << "abcdefghijklmnopq"
                                 << QString::fromUtf8("账号名输入长度不能大于16个字母!");
  // Two characters are well inside the length limit, so only the check of the characters can
  // refuse this name.
  QTest::newRow("account not ASCII")
      << "accountEdit" << QString::fromUtf8("张三") << QString::fromUtf8("账号名不能输入中文!");
  QTest::newRow("password empty") << "passwordEdit"
                                  << "" << QString::fromUtf8("账号密码不能为空!");
  // The limit applies to the password as typed; what is stored is its digest.
  QTest::newRow("password of 30") << "passwordEdit" << QString(30, 'p') << QString();
  QTest::newRow("password of 31") << "passwordEdit" << QString(31, 'p')
                                  << QString::fromUtf8("账号密码长度不能超过30个字母!");
}

void SettingsDialogTest::SaveChecksTheFieldsInOrder() {
  QFETCH(QString, control);
  QFETCH(QString, typed);
  QFETCH(QString, message);
  ClientFolder folder;
  PrepareClient(folder, ValidConfig());
  RecordingPrompter prompter;
  ServerEntry chosen;
  SettingsDialog dialog(prompter, folder.files(), chosen, nullptr);
  // Building the dialog shows no message, so the ones found after the click come from the save.
  QCOMPARE(Texts(prompter.messages).join(" | "), QString());

  TypeInto(dialog, control, typed);
  Click(dialog, "saveButton");

  const AppConfig saved = folder.ReadConfig();
  if (!message.isEmpty()) {
    // The whole list is compared: a refusal gives exactly one message, so the checks stop at the
    // first bad field.
    QCOMPARE(Texts(prompter.messages), QStringList({message}));
    // Rejected is also the result of a dialog that was never closed, so this shows that nothing
    // accepted it.
    QCOMPARE(dialog.result(), int(QDialog::Rejected));  // still open, nothing written
    QCOMPARE(saved.local_http_port, 8080);
    QCOMPARE(saved.usr_name, std::string("alice"));
    return;
  }
  QCOMPARE(prompter.messages.back(), std::string("保存配置信息成功，重启代理客户端即可生效!"));
  QCOMPARE(dialog.result(), int(QDialog::Accepted));
  const std::string text = typed.toStdString();
  if (control == "httpPortEdit") {
    // An empty edit is stored as 0, which means off, while " 3128" is stored as 3128.
    QCOMPARE(saved.local_http_port, typed.trimmed().isEmpty() ? 0 : typed.trimmed().toInt());
  } else if (control == "accountEdit") {
    QCOMPARE(saved.usr_name, text);
  } else if (control == "passwordEdit") {
    QCOMPARE(saved.usr_passwd, Md5Digest::Hex(text));  // the digest of what was typed
  } else {
    // The socks port rows all expect a refusal and return above. A row that saves through another
    // control needs a branch here first.
    QFAIL("no saved value to look at");
  }
}

void SettingsDialogTest::EmptyLocalAddressIsRefused() {
  ClientFolder folder;
  PrepareClient(folder, ValidConfig());
  RecordingPrompter prompter;
  ServerEntry chosen;
  SettingsDialog dialog(prompter, folder.files(), chosen, nullptr);
  // Set behind the control, in the settings the dialog is editing, and after the dialog is built,
  // so that the save meets an address of blanks only.
  SetupConfig().local_ip = "  ";  // the address control itself always gives four numbers

  Click(dialog, "saveButton");
  QCOMPARE(Texts(prompter.messages), QStringList({QString::fromUtf8("绑定本地地址设置不合法!")}));
  QCOMPARE(dialog.result(), int(QDialog::Rejected));
}

void SettingsDialogTest::EnterNeitherSavesNorCloses() {
  ClientFolder folder;
  PrepareClient(folder, ValidConfig());
  RecordingPrompter prompter;
  ServerEntry chosen;
  SettingsDialog dialog(prompter, folder.files(), chosen, nullptr);
  dialog.show();
  // Key presses and focus need a window that is really on screen.
  QVERIFY(QTest::qWaitForWindowExposed(&dialog));
  TypeInto(dialog, "accountEdit", "bob");
  // A QDialog normally passes Return on to its default button, which could save or close; the edit
  // must not set that off.
  QTest::keyClick(Find<QLineEdit>(dialog, "accountEdit"), Qt::Key_Return);
  QPushButton* refresh = Find<QPushButton>(dialog, "refreshButton");
  refresh->setFocus();
  // Key_Enter is the keypad's key and Key_Return the main one, so the two presses cover both.
  QTest::keyClick(refresh, Qt::Key_Enter);  // a focused button is not pressed either
  // A refresh that had started would have disabled the button.
  QVERIFY(refresh->isEnabled());
  QVERIFY(dialog.isVisible());
  QCOMPARE(Texts(prompter.messages).join(" | "), QString());
  // The edit says "bob" by now, so the old name in the file shows that nothing was saved.
  QCOMPARE(folder.ReadConfig().usr_name, std::string("alice"));
}

void SettingsDialogTest::RestoreDefaultsThenSaveWritesTheDefaultsThePagesShow() {
  ClientFolder folder;
  AppConfig custom = ValidConfig();
  // These values all differ from the defaults checked below, so a field that the restore skips
  // fails its comparison.
  custom.local_http_port = 9000;
  custom.local_socks_port = 9001;
  custom.local_ip = "10.1.2.3";
  custom.auto_login = 1;
  custom.start_mini = 1;
  custom.auto_conn = 0;
  custom.cur_server_id = 2;
  PrepareClient(folder, custom);
  RecordingPrompter prompter;
  prompter.answer = true;
  ServerEntry chosen;
  SettingsDialog dialog(prompter, folder.files(), chosen, nullptr);

  Click(dialog, "defaultsButton");
  // The user is asked once, and the message after a yes says that the defaults still have to be
  // saved.
  QCOMPARE(Texts(prompter.questions), QStringList({QString::fromUtf8("是否恢复默认设置？")}));
  QCOMPARE(Texts(prompter.messages),
           QStringList({QString::fromUtf8("已恢复默认设置，请点确定保存设置!")}));
  QCOMPARE(Find<QLineEdit>(dialog, "httpPortEdit")->text(), QString("8080"));
  QCOMPARE(Find<QLineEdit>(dialog, "socksPortEdit")->text(), QString("1080"));
  QVERIFY(!Find<QCheckBox>(dialog, "autoLoginCheck")->isChecked());
  // The tick has moved from server 2 to server 1 on the page before anything is written.
  QCOMPARE(Rows(*Find<QTableWidget>(dialog, "serverList")), QStringList({"3", "2", "1*"}));

  Click(dialog, "saveButton");
  QCOMPARE(dialog.result(), int(QDialog::Accepted));
  const AppConfig saved = folder.ReadConfig();
  QCOMPARE(saved.local_http_port, 8080);
  QCOMPARE(saved.local_socks_port, 1080);
  QCOMPARE(saved.local_ip, std::string("127.0.0.1"));
  // QCOMPARE wants both sides of one type, hence the casts to int.
  QCOMPARE(int(saved.auto_login), 0);
  QCOMPARE(int(saved.start_mini), 0);
  QCOMPARE(int(saved.auto_conn), 1);
  QCOMPARE(int(saved.save_usr_passwd), 1);
  QCOMPARE(int(saved.cur_server_id), 1);
  QCOMPARE(saved.usr_name, std::string("alice"));  // the account stays
  QCOMPARE(saved.usr_passwd, Md5Digest::Hex("secret"));
  // The dialog fills this caller's object by reference; it started as an empty entry, so the
  // number can only come from the lookup.
  QCOMPARE(chosen.id, std::uint16_t{1});  // the chosen server was looked up again
}

void SettingsDialogTest::RestoreDefaultsThenCancelWritesNothing() {
  ClientFolder folder;
  AppConfig custom = ValidConfig();
  custom.local_http_port = 9000;
  PrepareClient(folder, custom);
  RecordingPrompter prompter;
  ServerEntry chosen;
  {
    // The block ends the first dialog before the second is built, so that one starts from the
    // stored settings again.
    SettingsDialog dialog(prompter, folder.files(), chosen, nullptr);
    Click(dialog, "defaultsButton");
    Click(dialog, "cancelButton");
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
  }
  // The default would be 8080, so 9000 shows that the restored values went no further than the
  // dialog.
  QCOMPARE(folder.ReadConfig().local_http_port, 9000);
  // Answering No changes nothing either.
  prompter.answer = false;
  // The first round left its messages here; without clearing them the empty list expected below
  // would fail.
  prompter.messages.clear();
  SettingsDialog dialog(prompter, folder.files(), chosen, nullptr);
  Click(dialog, "defaultsButton");
  QCOMPARE(Texts(prompter.messages).join(" | "), QString());
  QCOMPARE(SetupConfig().local_http_port, 9000);
}

void SettingsDialogTest::ServerPageListsTheFileReversedAndTicksTheCurrentServer() {
  ClientFolder folder;
  AppConfig config = ValidConfig();
  // The middle server is the current one, so its tick stands in row 1 whichever way the list runs;
  // the numbers beside it prove the reversal.
  config.cur_server_id = 2;
  PrepareClient(folder, config);
  RecordingPrompter prompter;
  ServerEntry chosen;
  SettingsDialog dialog(prompter, folder.files(), chosen, nullptr);
  dialog.show();
  QVERIFY(QTest::qWaitForWindowExposed(&dialog));
  QTableWidget& list = *Find<QTableWidget>(dialog, "serverList");
  QCOMPARE(Rows(list), QStringList({"3", "2*", "1"}));
  // Row 0 is the last server of the file. Column 1 holds the name and column 2 the text after it,
  // so row 2 shows "first" from server 1.
  QCOMPARE(list.item(0, 1)->text(), QString("west"));
  QCOMPARE(list.item(2, 2)->text(), QString("first"));
  QCOMPARE(Find<QLabel>(dialog, "listDateLabel")->text(),
           QString::fromUtf8("当前服务器获取日期:2010-01-01"));

  ClickCheckBox(list, 0);  // server 3
  // Ticking one server clears the other: the boxes behave as a single choice.
  QCOMPARE(Rows(list), QStringList({"3*", "2", "1"}));
  QCOMPARE(int(SetupConfig().cur_server_id), 3);
  ClickCheckBox(list, 0);  // a ticked box only clears itself
  QCOMPARE(Rows(list), QStringList({"3", "2", "1"}));
  // No row is ticked now, yet the setting keeps 3, so the save below still has a server to write
  // and to look up.
  QCOMPARE(int(SetupConfig().cur_server_id), 3);

  Click(dialog, "saveButton");
  QCOMPARE(int(folder.ReadConfig().cur_server_id), 3);
  QCOMPARE(chosen.name, std::string("west"));
}

void SettingsDialogTest::ServerPageShowsGbkNamesOfTheFile() {
  ClientFolder folder;
  PrepareClient(folder, ValidConfig());
  // server.dat as the service writes it: "1 华东-上海 电信双线 ...;2 香港 国际出口 ...;" in GBK.
  const std::string gbk =
      "1 \xBB\xAA\xB6\xAB-\xC9\xCF\xBA\xA3 \xB5\xE7\xD0\xC5\xCB\xAB\xCF\xDF 10.0.0.1 9001|;"
      "2 \xCF\xE3\xB8\xDB \xB9\xFA\xBC\xCA\xB3\xF6\xBF\xDA 10.0.0.2 9002|;";
  auto cipher = std::make_unique<DesCipher>();
  // The key has to be set before the encryption that uses it.
  cipher->SetKey(ConfigKey(), 0);
  QVERIFY(cipher->EncryptBytes(reinterpret_cast<const std::uint8_t*>(gbk.data()), gbk.size(), 0));
  // The bytes are read out of the cipher object, so it has to live until the write is done. The
  // file replaces the three servers that PrepareClient() wrote.
  QVERIFY(ServerFile().Write(folder.files().server_path, cipher->CipherOutput(),
                             cipher->CipherLength()));
  RecordingPrompter prompter;
  ServerEntry chosen;
  SettingsDialog dialog(prompter, folder.files(), chosen, nullptr);
  dialog.show();
  QVERIFY(QTest::qWaitForWindowExposed(&dialog));
  QTableWidget& list = *Find<QTableWidget>(dialog, "serverList");
  QCOMPARE(Rows(list), QStringList({"2", "1*"}));
  // Two bytes in the file make one character here: the four bytes of this name become two
  // characters.
  QCOMPARE(list.item(0, 1)->text(), QString::fromUtf8("香港"));
  QCOMPARE(list.item(0, 2)->text(), QString::fromUtf8("国际出口"));
  QCOMPARE(list.item(1, 1)->text(), QString::fromUtf8("华东-上海"));
  QCOMPARE(list.item(1, 2)->text(), QString::fromUtf8("电信双线"));
}

void SettingsDialogTest::RefreshDownloadsTheListFromTheListServer() {
  ReferenceServerProcess server(FreeListServerPort());
  QVERIFY2(server.started(), qPrintable(server.output()));
  ClientFolder folder;
  AppConfig config = ValidConfig();
  // With two different ports in play, a download that succeeds must have used the one typed into
  // the page.
  config.srv_port = FreeLoopbackPort();  // not the list server: the page's field names it
  PrepareClient(folder, config);
  RecordingPrompter prompter;
  ServerEntry chosen;
  SettingsDialog dialog(prompter, folder.files(), chosen, nullptr);
  QCOMPARE(Find<QLineEdit>(dialog, "listServerPort")->text(), QString::number(config.srv_port));
  TypeInto(dialog, "listServerPort", QString::number(server.list_port()));
  TypeInto(dialog, "accountEdit", "unsaved");  // an edit the refresh must not save
  QPushButton& refresh = *Find<QPushButton>(dialog, "refreshButton");
  // Starts as true so that the check below also fails if the message callback never runs.
  bool enabled_at_message = true;
  prompter.on_message = [&](const std::string&) { enabled_at_message = refresh.isEnabled(); };

  QTest::mouseClick(&refresh, Qt::LeftButton);
  // Looked at before the event loop turns again, so the click itself must have disabled the
  // button; a second click cannot start another download.
  QVERIFY(!refresh.isEnabled());
  // Turns the event loop until the download has reported, for at most 15 seconds.
  QTRY_VERIFY_WITH_TIMEOUT(!prompter.messages.empty(), 15'000);
  QCOMPARE(Texts(prompter.messages), QStringList({QString::fromUtf8("读取服务器列表成功!")}));
  QVERIFY(!enabled_at_message);  // disabled until the message was shown
  QVERIFY(refresh.isEnabled());

  const QString today = QDate::currentDate().toString(Qt::ISODate);
  QCOMPARE(Find<QLabel>(dialog, "listDateLabel")->text(),
           QString::fromUtf8("当前服务器获取日期:") + today);
  QTableWidget& list = *Find<QTableWidget>(dialog, "serverList");
  QCOMPARE(list.rowCount(), int(dialog.tabs().servers().servers().size()));
  // The control port belongs to the server process of this run, so the list came over the network
  // and not from the file with three servers.
  QCOMPARE(dialog.tabs().servers().servers().front().ports[0], server.control_port());
  const AppConfig stored = folder.ReadConfig();
  QCOMPARE(stored.get_srv_date, today.toStdString());
  QCOMPARE(stored.srv_port, server.list_port());
  QCOMPARE(stored.srv_addr, config.srv_addr);
  // The name typed into the account edit stays out of the file: the refresh stores the list server
  // and the date, not the other pages.
  QCOMPARE(stored.usr_name, config.usr_name);
  // The running settings follow as well, without the dialog being saved.
  QCOMPARE(RunningConfig().srv_port, server.list_port());
}

void SettingsDialogTest::RefreshRefusesAListServerItCannotName_data() {
  QTest::addColumn<QStringList>("address");
  QTest::addColumn<QString>("port");
  QTest::addColumn<QString>("message");
  const QString bad_address = QString::fromUtf8("列表服务器地址不合法!");
  const QString bad_port = QString::fromUtf8("列表服务器端口号必须在1～65535之间!");
  // Each row has one bad part: the address is good where the port is refused, and the port is good
  // where the address is.
  QTest::newRow("empty port") << QStringList{"127", "0", "0", "1"} << "" << bad_port;
  QTest::newRow("port 0") << QStringList{"127", "0", "0", "1"} << "0" << bad_port;
  QTest::newRow("no address") << QStringList{"", "", "", ""} << "443" << bad_address;
  QTest::newRow("all bits set") << QStringList{"255", "255", "255", "255"} << "443" << bad_address;
}

void SettingsDialogTest::RefreshRefusesAListServerItCannotName() {
  QFETCH(QStringList, address);
  QFETCH(QString, port);
  QFETCH(QString, message);
  ClientFolder folder;
  PrepareClient(folder, ValidConfig());
  RecordingPrompter prompter;
  ServerEntry chosen;
  SettingsDialog dialog(prompter, folder.files(), chosen, nullptr);
  IpAddressEdit& fields = dialog.tabs().servers().list_server().address();
  for (int field = 0; field < 4; ++field) {
    // Old digits are selected and deleted before typing, since the new ones would otherwise mix
    // with them. For the "no address" row nothing is typed after that, and the field stays empty.
    fields.field(field).setFocus();
    fields.field(field).selectAll();
    QTest::keyClick(&fields.field(field), Qt::Key_Delete);
    QTest::keyClicks(&fields.field(field), address[field]);
  }
  TypeInto(dialog, "listServerPort", port);
  QPushButton& refresh = *Find<QPushButton>(dialog, "refreshButton");
  QTest::mouseClick(&refresh, Qt::LeftButton);
  // No waiting here: the refusal is shown within the click, before a connection is tried.
  QCOMPARE(Texts(prompter.messages), QStringList({message}));
  QVERIFY(refresh.isEnabled());                          // nothing started
  QCOMPARE(SetupConfig().srv_port, std::uint16_t{443});  // the last whole value stays
}

}  // namespace halyard::test

// The slots run one after another in one process, with init() before each data row as well.
QTEST_MAIN(halyard::test::SettingsDialogTest)
#include "settings_dialog_test.moc"
