// The window's own options, read before Qt starts: what they ask for, and what is left for Qt.
#include <QTest>
#include <string>
#include <vector>

#include "ui/window_command_line.h"

namespace halyard::test {

class WindowCommandLineTest : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test pairs this slot with the test of the same name by its _data suffix and runs that test
  // once for each row.
  void ReadsItsOptionsAndLeavesTheRestToQt_data();
  void ReadsItsOptionsAndLeavesTheRestToQt();
};

void WindowCommandLineTest::ReadsItsOptionsAndLeavesTheRestToQt_data() {
  // The column names and types must match the QFETCH lines of the test, which look them up at run
  // time.
  QTest::addColumn<QStringList>("arguments");  // after the program name
  QTest::addColumn<QString>("folder");
  QTest::addColumn<bool>("hidden");
  QTest::addColumn<bool>("help");
  QTest::addColumn<bool>("version");
  QTest::addColumn<bool>("error");
  QTest::addColumn<QStringList>("for_qt");  // after the program name

  QTest::newRow("nothing") << QStringList{} << "" << false << false << false << false
                           << QStringList{};
  // Qt's options stand on both sides of the window's own, so the row also checks that they keep
  // their order once those are taken out.
  QTest::newRow("folder and hidden, among Qt's options")
      << QStringList{"-platform", "offscreen", "--folder", "/srv/a b", "--hidden", "-style=x"}
      << "/srv/a b" << true << false << false << false
      << QStringList{"-platform", "offscreen", "-style=x"};
  QTest::newRow("folder=") << QStringList{"--folder=rel/dir"} << "rel/dir" << false << false
                           << false << false << QStringList{};
  // Both spellings set the same value, so the later "b" replaces "a".
  QTest::newRow("the last folder counts") << QStringList{"--folder", "a", "--folder=b"} << "b"
                                          << false << false << false << false << QStringList{};
  QTest::newRow("help") << QStringList{"-h"} << "" << false << true << false << false
                        << QStringList{};
  QTest::newRow("version with a folder") << QStringList{"--folder", "x", "--version"} << "x"
                                         << false << false << true << false << QStringList{};
  // In the error rows the folder stays empty and nothing is left for Qt.
  QTest::newRow("folder without a value")
      << QStringList{"--folder"} << "" << false << false << false << true << QStringList{};
  QTest::newRow("folder with an empty value")
      << QStringList{"--folder", ""} << "" << false << false << false << true << QStringList{};
  QTest::newRow("folder= empty") << QStringList{"--folder="} << "" << false << false << false
                                 << true << QStringList{};
}

void WindowCommandLineTest::ReadsItsOptionsAndLeavesTheRestToQt() {
  QFETCH(QStringList, arguments);
  QFETCH(QString, folder);
  QFETCH(bool, hidden);
  QFETCH(bool, help);
  QFETCH(bool, version);
  QFETCH(bool, error);
  QFETCH(QStringList, for_qt);

  // All strings are in place before any pointer is taken: a later push_back could move them and
  // leave the pointers in argv dangling.
  std::vector<std::string> texts{"halyard"};
  for (const QString& argument : arguments) texts.push_back(argument.toStdString());
  std::vector<char*> argv;
  for (std::string& text : texts) argv.push_back(text.data());
  // As in main, a null pointer ends the array and the count passed on leaves it out.
  argv.push_back(nullptr);

  const WindowOptions options = ParseWindowOptions(int(texts.size()), argv.data());
  QCOMPARE(QString::fromStdString(options.folder), folder);
  QCOMPARE(options.hidden, hidden);
  QCOMPARE(options.help, help);
  QCOMPARE(options.version, version);
  // Only whether there is an error is compared, so its wording is free to change.
  QCOMPARE(!options.error.empty(), error);
  QStringList left;
  // This comes before front() and the loop, which need a program name and a closing null.
  QVERIFY(!options.qt_arguments.empty() && options.qt_arguments.back() == nullptr);
  QCOMPARE(QString::fromLatin1(options.qt_arguments.front()), QStringLiteral("halyard"));
  // The bounds skip the program name and the closing null. With "halyard", three options and the
  // null there are five entries, and i runs from 1 to 3.
  for (std::size_t i = 1; i + 1 < options.qt_arguments.size(); ++i) {
    left << QString::fromStdString(options.qt_arguments[i]);
  }
  QCOMPARE(left, for_qt);
}

}  // namespace halyard::test

// Parsing needs no widgets, so the test runs without a GUI application or a display.
QTEST_GUILESS_MAIN(halyard::test::WindowCommandLineTest)
#include "window_command_line_test.moc"
