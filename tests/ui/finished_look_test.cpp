// What makes the windows look finished, at a scale factor of 2: Qt's own texts in Chinese, a
// title for each window, windows and the notice balloon kept on the screen, and a balloon that
// stays readable.
#include <QApplication>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>
#include <string>

#include "ui/login_dialog.h"
#include "ui/main_window.h"
#include "ui/notice_balloon.h"
#include "ui/notice_html.h"
#include "ui/qt_translations.h"
#include "ui/settings_dialog.h"
#include "ui/window_placement.h"
#include "ui_fixture.h"

namespace halyard::test {

namespace {

// True as soon as one UTF-16 unit lies in the CJK Unified Ideographs block. Chinese punctuation
// and full-width forms lie outside it and do not count.
bool HasChinese(const QString& text) {
  for (const QChar c : text) {
    if (c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF) return true;
  }
  return false;
}

// The screen less panels and docks, in device-independent pixels: at a scale factor of 2, 2560
// physical pixels count as 1280.
QRect Available() { return QGuiApplication::primaryScreen()->availableGeometry(); }

}  // namespace

// QTest runs each private slot as a test, except init, which runs before every test, and the slots
// ending in _data, which supply the rows for the test of the same name.
class FinishedLookTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { UseShortTimings(); }
  void QtButtonsSpeakChinese();
  void EachWindowHasItsOwnTitle();
  void OnScreenPositionKeepsTheTitleBar_data();
  void OnScreenPositionKeepsTheTitleBar();
  void MainWindowComesBackOnScreen();
  void BalloonStaysWholeWithItsHeaderOnOneLine_data();
  void BalloonStaysWholeWithItsHeaderOnOneLine();
  void BalloonWaitsWhileThePointerIsOverIt();
  void NoticeIsWrittenToTheRunLog();
};

void FinishedLookTest::QtButtonsSpeakChinese() {
  // Installed before the box is made, so that its standard buttons take their texts from the
  // translation.
  QVERIFY2(InstallQtTranslations(),
           qPrintable(QtTranslationsFile() + " missing (qt6-translations-l10n)"));
  QMessageBox box(QMessageBox::Question, "Halyard", "?",
                  QMessageBox::Ok | QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
  for (const auto button :
       {QMessageBox::Ok, QMessageBox::Yes, QMessageBox::No, QMessageBox::Cancel}) {
    const QString text = box.button(button)->text();
    // One Chinese character is enough, since a translated button may also carry a Latin shortcut
    // letter.
    QVERIFY2(HasChinese(text), qPrintable(text));
  }
}

void FinishedLookTest::EachWindowHasItsOwnTitle() {
  ClientFolder folder;
  folder.WriteConfig(ValidConfig());
  RecordingPrompter prompter;
  // Declared before the dialogs that have it as parent: they are destroyed first and leave its
  // child list, so the window does not try to delete objects on the stack.
  MainWindow window(prompter, folder.files());
  ServerEntry chosen;
  SettingsDialog settings(prompter, folder.files(), chosen, &window);
  LoginDialog login(prompter, "alice", &window);
  QSet<QString> titles;
  for (QWidget* shown : {static_cast<QWidget*>(&window), static_cast<QWidget*>(&settings),
                         static_cast<QWidget*>(&login)}) {
    // Trimmed, so that a title of blanks counts as empty and two titles differing only in outer
    // spaces count as the same.
    const QString title = shown->windowTitle().trimmed();
    QVERIFY2(!title.isEmpty(), qPrintable(shown->objectName()));
    titles.insert(title);
  }
  // The set drops duplicates, so three entries for three windows mean that no title is shared.
  QCOMPARE(titles.size(), 3);
}

void FinishedLookTest::OnScreenPositionKeepsTheTitleBar_data() {
  QTest::addColumn<QRect>("frame");
  QTest::addColumn<QPoint>("placed");
  const QRect area(0, 0, 1280, 800);
  QTest::newRow("inside stays") << QRect(100, 100, 600, 400) << QPoint(100, 100);
  QTest::newRow("title bar above the top") << QRect(100, -20, 600, 400) << QPoint(100, 0);
  // The far edges are pulled in: 1280 - 600 = 680 and 800 - 400 = 400.
  QTest::newRow("past the bottom right") << QRect(900, 600, 600, 400) << QPoint(680, 400);
  // Fitting the bottom edge would need y = 800 - 923 = -123, so the top wins and y is 0. The width
  // fits, as 38 + 1166 = 1204, and x stays.
  QTest::newRow("taller than the screen") << QRect(38, -20, 1166, 923) << QPoint(38, 0);
  // Too large both ways: 1280 - 1500 and 800 - 900 are negative, so the frame goes to the top left
  // corner.
  QTest::newRow("larger than the screen") << QRect(-200, 300, 1500, 900) << QPoint(0, 0);
  QTest::newRow("left of the screen") << QRect(-50, 10, 300, 200) << QPoint(0, 10);
  Q_UNUSED(area);
}

void FinishedLookTest::OnScreenPositionKeepsTheTitleBar() {
  QFETCH(QRect, frame);
  QFETCH(QPoint, placed);
  // A fixed area in place of the real screen, so the expected positions hold on any display.
  QCOMPARE(OnScreenPosition(frame, QRect(0, 0, 1280, 800)), placed);
}

void FinishedLookTest::MainWindowComesBackOnScreen() {
  ClientFolder folder;
  folder.WriteConfig(ValidConfig());
  RecordingPrompter prompter;
  MainWindow window(prompter, folder.files());
  window.move(-100, -100);  // where a larger scale left it, title bar off the screen
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  // Retried, because the window may be moved only after it was exposed. Just the top left corner
  // is required here, as the window can be larger than the screen.
  QTRY_VERIFY2(Available().contains(window.frameGeometry().topLeft()),
               qPrintable(QStringLiteral("%1,%2 in %3,%4 %5x%6")
                              .arg(window.frameGeometry().x())
                              .arg(window.frameGeometry().y())
                              .arg(Available().x())
                              .arg(Available().y())
                              .arg(Available().width())
                              .arg(Available().height())));
  // A frame larger than the available area can't lie inside it, so the stricter check is for one
  // that fits.
  if (window.frameGeometry().width() <= Available().width() &&
      window.frameGeometry().height() <= Available().height()) {
    QVERIFY(Available().contains(window.frameGeometry()));
  }
}

void FinishedLookTest::BalloonStaysWholeWithItsHeaderOnOneLine_data() {
  QTest::addColumn<QPoint>("anchor");
  QTest::addColumn<QString>("body");
  // The anchors come from the real screen, so the rows follow its size; QRect's corners are its
  // last pixels inside, not one past them.
  const QRect area = Available();
  // Six repeats make a body far longer than the header, against the single character of the short
  // rows.
  const QString long_body =
      QString::fromUtf8("今晚23:00至23:30服务器例行维护，期间连接可能中断。").repeated(6);
  QTest::newRow("bottom right, long") << area.bottomRight() << long_body;
  QTest::newRow("top left, long") << area.topLeft() << long_body;
  QTest::newRow("bottom left, short") << area.bottomLeft() << QString::fromUtf8("好");
  QTest::newRow("top right, short") << area.topRight() << QString::fromUtf8("好");
  QTest::newRow("middle, long") << area.center() << long_body;
}

void FinishedLookTest::BalloonStaysWholeWithItsHeaderOnOneLine() {
  QFETCH(QPoint, anchor);
  QFETCH(QString, body);
  QWidget owner;
  NoticeBalloon balloon(&owner);
  balloon.ShowHtml(ComposeNoticeHtml("维护通知", body.toStdString()), anchor);
  QVERIFY(balloon.isVisible());
  // The anchor may sit in a corner, but the whole balloon has to be inside, not just its position.
  QVERIFY2(Available().contains(balloon.geometry()), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                                    .arg(balloon.x())
                                                                    .arg(balloon.y())
                                                                    .arg(balloon.width())
                                                                    .arg(balloon.height())));
  // find gives a null cursor when the text is absent, so that is ruled out before its block is
  // used.
  const QTextCursor header = balloon.document().find(QString::fromUtf8("提示您"));
  QVERIFY(!header.isNull());
  // lineCount counts the lines after wrapping, so 1 means that the balloon's width did not break
  // the header.
  QCOMPARE(header.block().layout()->lineCount(), 1);
  QVERIFY(balloon.HideTimerRunning());
}

void FinishedLookTest::BalloonWaitsWhileThePointerIsOverIt() {
  QWidget owner;
  NoticeBalloon balloon(&owner);
  balloon.ShowHtml(ComposeNoticeHtml("t", "b"), Available().center());
  QVERIFY(balloon.HideTimerRunning());
  // Made by hand and sent directly, so the real pointer need not move; sendEvent returns after
  // delivery, and the timer can be checked at once.
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QApplication::sendEvent(&balloon, &enter);
  QVERIFY(!balloon.HideTimerRunning());
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(&balloon, &leave);
  // Leaving starts the timer again but must not hide the balloon by itself.
  QVERIFY(balloon.HideTimerRunning());
  QVERIFY(balloon.isVisible());
}

void FinishedLookTest::NoticeIsWrittenToTheRunLog() {
  ClientFolder folder;
  folder.WriteConfig(ValidConfig());
  RecordingPrompter prompter;
  MainWindow window(prompter, folder.files());
  window.ShowNotice("维护通知", "今晚停机");
  // Title and text are joined by one space behind the prefix. contains allows for whatever else
  // the log holds, and the lack of a wait requires the line to be there when ShowNotice returns.
  QVERIFY(window.tabs().run_log().edit().toPlainText().contains(
      QString::fromUtf8("服务器通知:维护通知 今晚停机")));
}

}  // namespace halyard::test

// A scale factor of 2 for the whole program, set before Qt reads it.
int main(int argc, char** argv) {
  qputenv("QT_SCALE_FACTOR", "2");
  QApplication application(argc, argv);
  halyard::test::FinishedLookTest test;
  // qExec returns the number of failed tests, so the exit code is 0 only when none failed.
  return QTest::qExec(&test, argc, argv);
}

#include "finished_look_test.moc"
