// The main window and the settings dialog resize with their layouts: at their default size
// every column of the lists is whole (no sideways scroll, no cut description or address), and
// what they gain when they grow goes to the lists.
#include <QHeaderView>
#include <QScrollBar>
#include <QTableWidget>
#include <QTest>

#include "ui/connections_page.h"
#include "ui/main_window.h"
#include "ui/settings_dialog.h"
#include "ui_fixture.h"

namespace halyard::test {

namespace {

// Every column is as wide as its header and its cells, and all of them are in view.
bool WholeColumns(QTableWidget& list) {
  QHeaderView* header = list.horizontalHeader();
  for (int column = 0; column < list.columnCount(); ++column) {
    if (header->sectionSize(column) <
        static_cast<const QAbstractItemView&>(list).sizeHintForColumn(column))
      return false;
    if (header->sectionSize(column) < header->sectionSizeHint(column)) return false;
  }
  return header->length() <= list.viewport()->width() && list.horizontalScrollBar()->maximum() == 0;
}

}  // namespace

class WindowSizeTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { UseShortTimings(); }
  void MainWindowGrowsAndShowsTheSpeeds();
  void SettingsDialogShowsWholeServerRows();
};

void WindowSizeTest::MainWindowGrowsAndShowsTheSpeeds() {
  ClientFolder folder;
  folder.WriteConfig(ValidConfig());
  RecordingPrompter prompter;
  MainWindow window(prompter, folder.files());
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  QTableWidget& list = window.tabs().connections().list();
  QTRY_VERIFY(WholeColumns(list));  // once the pending layout requests are done
  QCOMPARE(list.rowCount(), 3);
  QVERIFY(list.verticalScrollBar()->maximum() == 0);  // all three rows in view

  const QSize before = window.size();
  const int list_width = list.width();
  window.resize(before + QSize(200, 120));
  QTRY_VERIFY(list.width() >= list_width + 150);
  QVERIFY(window.minimumSize().width() <= before.width());
}

void WindowSizeTest::SettingsDialogShowsWholeServerRows() {
  ClientFolder folder;
  folder.WriteConfig(ValidConfig());
  folder.WriteServerList(
      "1 reference-east 一个相当长的服务器说明文字,写全了才看得懂 10.200.200.201 40001|;"
      "12 reference-west-backup 备用 10.200.200.202 40002|;");
  RecordingPrompter prompter;
  ServerEntry chosen;
  SettingsDialog dialog(prompter, folder.files(), chosen, nullptr);
  dialog.show();
  QVERIFY(QTest::qWaitForWindowExposed(&dialog));
  QTableWidget& list = dialog.tabs().servers().list();
  QCOMPARE(list.rowCount(), 2);
  QVERIFY(WholeColumns(list));

  const int list_height = list.height();
  dialog.resize(dialog.size() + QSize(100, 100));
  QTRY_VERIFY(list.height() >= list_height + 80);
  QVERIFY(WholeColumns(list));
}

}  // namespace halyard::test

QTEST_MAIN(halyard::test::WindowSizeTest)
#include "window_size_test.moc"
