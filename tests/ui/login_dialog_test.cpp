// The login dialog driven through its controls: the checks in their order with their
// messages, the accepted entry, cancel and the title-bar close.
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "settings/md5_digest.h"
#include "ui/enter_key_filter.h"
#include "ui/login_dialog.h"
#include "ui_fixture.h"

namespace halyard::test {

// Runs LoginDialog by typing into its named controls, then reads back result(), answer() and the
// texts the prompter recorded. Qt Test feeds the rows of each _data function one at a time to the
// function of the same name without that suffix, so a row gets a new prompter and a new dialog.
// result() alone does not tell how the dialog ended, since a confirm and a title-bar close both
// give Accepted; answer().kind tells them apart.
class LoginDialogTest : public QObject {
  Q_OBJECT

 private slots:
  void ConfirmChecksTheEntryInOrder_data();
  void ConfirmChecksTheEntryInOrder();
  void CancelAndCloseEndWithoutAnEntry();
  void EnterConfirms_data();
  void EnterConfirms();
};

void LoginDialogTest::ConfirmChecksTheEntryInOrder_data() {
  QTest::addColumn<QString>("account");
  QTest::addColumn<QString>("password");
  QTest::addColumn<QString>("message");  // empty: accepted

  const QString empty_account = QString::fromUtf8("账号名不能为空!");
  const QString long_account = QString::fromUtf8("账号名输入长度不能大于16个字母!");
  const QString empty_password = QString::fromUtf8("密码不能为空!");
  const QString long_password = QString::fromUtf8("密码长度不能超过32个字母!");
  // Both fields are wrong here, and the single expected message is the account's: the checks stop
  // at the first failure.
  QTest::newRow("empty account before empty password") << ""
                                                       << "" << empty_account;
  // Emptiness is judged after trimming, so three spaces get the same message as no text at all.
  QTest::newRow("spaces only are empty") << "   "
                                         << "secret" << empty_account;
  // The pair around the limit: 17 letters fail on length before the empty password is looked at,
  // while 16 pass and the password check answers.
  QTest::newRow("17 before empty password") << QString(17, 'a') << "" << long_account;
  QTest::newRow("16 then empty password") << QString(16, 'a') << "" << empty_password;
  QTest::newRow("password of 33") << "alice" << QString(33, 'p') << long_password;
  QTest::newRow("password of 32") << "alice" << QString(32, 'p') << QString();
  QTest::newRow("spaces around are trimmed") << "  alice "
                                             << " secret  " << QString();
}

void LoginDialogTest::ConfirmChecksTheEntryInOrder() {
  QFETCH(QString, account);
  QFETCH(QString, password);
  QFETCH(QString, message);
  RecordingPrompter prompter;
  LoginDialog dialog(prompter, "stored", nullptr);
  QCOMPARE(Find<QLineEdit>(dialog, "accountEdit")->text(), QString("stored"));  // pre-filled
  QVERIFY(Find<QLineEdit>(dialog, "passwordEdit")->text().isEmpty());

  TypeInto(dialog, "accountEdit", account);
  TypeInto(dialog, "passwordEdit", password);
  QTest::mouseClick(Find<QPushButton>(dialog, "confirmButton"), Qt::LeftButton);

  if (!message.isEmpty()) {
    QCOMPARE(Texts(prompter.messages), QStringList({message}));
    // A QDialog that has not finished reports result 0, which equals Rejected, so this shows that
    // the confirm did not accept.
    QCOMPARE(dialog.result(), int(QDialog::Rejected));  // still open
    QVERIFY(!dialog.answer().login.has_value());
    return;
  }
  QCOMPARE(Texts(prompter.messages).join(" | "), QString());
  QCOMPARE(dialog.result(), int(QDialog::Accepted));
  QCOMPARE(int(dialog.answer().kind), int(LoginAnswer::Kind::kConfirmed));
  // QVERIFY leaves the function on failure, so the optional is dereferenced below only when it
  // holds a value.
  QVERIFY(dialog.answer().login.has_value());
  // The digest is taken over the trimmed text: " secret  " must give the MD5 of "secret".
  const std::string trimmed_password = password.trimmed().toStdString();
  QCOMPARE(dialog.answer().login->account(), account.trimmed().toStdString());
  QCOMPARE(dialog.answer().login->password_md5(), Md5Digest::Hex(trimmed_password));
}

void LoginDialogTest::CancelAndCloseEndWithoutAnEntry() {
  RecordingPrompter prompter;
  {
    LoginDialog dialog(prompter, "alice", nullptr);
    TypeInto(dialog, "passwordEdit", "secret");
    QTest::mouseClick(Find<QPushButton>(dialog, "cancelButton"), Qt::LeftButton);
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    // Rejected is also the value before any click, so the kind is what proves that the cancel was
    // handled.
    QCOMPARE(int(dialog.answer().kind), int(LoginAnswer::Kind::kCancelled));
  }
  LoginDialog dialog(prompter, "alice", nullptr);
  dialog.show();
  TypeInto(dialog, "passwordEdit", "secret");
  dialog.close();  // the title bar's close
  // The title-bar close ends as Accepted although no login was entered; a caller must look at the
  // kind before it reads login.
  QCOMPARE(dialog.result(), int(QDialog::Accepted));
  QCOMPARE(int(dialog.answer().kind), int(LoginAnswer::Kind::kClosed));
  QVERIFY(!dialog.answer().login.has_value());
  QVERIFY(prompter.messages.empty());
}

void LoginDialogTest::EnterConfirms_data() {
  QTest::addColumn<QString>("field");
  QTest::addColumn<int>("key");
  QTest::addColumn<QString>("password");  // empty: refused with its message, still open
  QTest::newRow("return in the password") << "passwordEdit" << int(Qt::Key_Return) << "secret";
  QTest::newRow("keypad enter in the account") << "accountEdit" << int(Qt::Key_Enter) << "secret";
  // An empty password makes Enter run into the same check as the button, which leaves the dialog
  // open.
  QTest::newRow("a refused entry stays") << "passwordEdit" << int(Qt::Key_Return) << "";
}

void LoginDialogTest::EnterConfirms() {
  QFETCH(QString, field);
  QFETCH(int, key);
  QFETCH(QString, password);
  RecordingPrompter prompter;
  // Its owner, as the main window does, swallows Enter in its own controls.
  QDialog owner;
  // The filter is installed on the owner before its child dialog exists; Enter must still reach
  // the dialog's own confirm.
  SwallowEnterKey(owner);
  LoginDialog dialog(prompter, "alice", &owner);
  dialog.show();
  QVERIFY(QTest::qWaitForWindowExposed(&dialog));
  TypeInto(dialog, "passwordEdit", password);
  QLineEdit& edit = *Find<QLineEdit>(dialog, field);
  // Typing has just been done in the password field, so the account row needs the focus moved
  // before its key press.
  edit.setFocus();
  QTest::keyClick(&edit, Qt::Key(key));
  if (password.isEmpty()) {
    QCOMPARE(Texts(prompter.messages), QStringList({QString::fromUtf8("密码不能为空!")}));
    QVERIFY(dialog.isVisible());
    return;
  }
  QVERIFY(prompter.messages.empty());
  QVERIFY(!dialog.isVisible());
  QCOMPARE(dialog.result(), int(QDialog::Accepted));
  QCOMPARE(int(dialog.answer().kind), int(LoginAnswer::Kind::kConfirmed));
  QCOMPARE(dialog.answer().login->password_md5(), Md5Digest::Hex("secret"));
}

}  // namespace halyard::test

QTEST_MAIN(halyard::test::LoginDialogTest)
#include "login_dialog_test.moc"
