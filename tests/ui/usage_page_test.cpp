// The usage page: the charts of the last 30 days and this year's months, the summary and the
// largest sites, read from the folder's usage history; a page with no history yet shows zeros,
// and a damaged file a message instead of a crash.
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <fstream>
#include <string>

#include "control/usage/usage_file.h"
#include "ui/usage_page.h"

namespace halyard::test {

namespace {

// The page takes this date through its third constructor argument, so the expected periods don't
// move with the real clock. Thirty days ending on 2026-03-02 begin on 2026-02-01, because February
// 2026 has 28 days and 28 + 2 = 30.
const UsageDay kToday{std::chrono::year{2026}, std::chrono::month{3}, std::chrono::day{2}};

// Every row needs an item in `column`: item() returns null for a cell that was never set.
QStringList Column(QTableWidget& list, int column) {
  QStringList texts;
  for (int row = 0; row < list.rowCount(); ++row) texts << list.item(row, column)->text();
  return texts;
}

}  // namespace

class UsagePageTest : public QObject {
  Q_OBJECT

 private slots:
  void ShowsTheDaysMonthsAndSitesOfTheHistory();
  void AFolderWithoutHistoryShowsZerosAndADamagedFileAMessage();
};

void UsagePageTest::ShowsTheDaysMonthsAndSitesOfTheHistory() {
  QTemporaryDir folder;
  {
    // The inner block destroys the writing UsageFile before the page opens the same folder.
    Result<UsageFile, UsageFileError> file = UsageFile::OpenForWriting(folder.path().toStdString());
    QVERIFY(file.ok());
    QVERIFY(file.value()
                .Add({{"2026-03-02", "tunnel", "example.com", 1024, 3072},
                      {"2026-03-02", "direct", "192.0.2.1", 100, 0},
                      {"2026-02-10", "tunnel", "example.org", 0, 2048},
                      {"2026-01-20", "tunnel", "example.org", 5, 5},   // before the 30 days
                      {"2025-12-31", "tunnel", "old.example", 7, 7}},  // last year
                     "2020-01-01")
                .ok());
  }
  UsagePage page(folder.path().toStdString(), nullptr, [] { return kToday; });
  page.resize(800, 500);
  page.show();  // reads the history
  QVERIFY(QTest::qWaitForWindowExposed(&page));

  const std::vector<UsagePeriod>& days = page.days_chart().periods();
  QCOMPARE(days.size(), std::size_t{30});
  QCOMPARE(days.front().key, std::string("2026-02-01"));
  QCOMPARE(days.back().key, std::string("2026-03-02"));
  QCOMPARE(days.back().tunnel_up, std::uint64_t{1024});
  QCOMPARE(days.back().tunnel_down, std::uint64_t{3072});
  QCOMPARE(days.back().direct_up, std::uint64_t{100});
  // Index 0 is 2026-02-01, so index 9 is nine days later.
  QCOMPARE(days[9].Total(), std::uint64_t{2048});  // 2026-02-10
  // The peak sums both routes and both directions of the highest day: 1024 + 3072 + 100 = 4196.
  QCOMPARE(page.days_chart().Peak(), std::uint64_t{4196});

  const std::vector<UsagePeriod>& months = page.months_chart().periods();
  QCOMPARE(months.size(), std::size_t{3});  // January to March of this year
  // January counts its 5 + 5 bytes although that day is too old for the days chart; the December
  // row falls in no month.
  QCOMPARE(months[0].Total(), std::uint64_t{10});
  QCOMPARE(months[1].Total(), std::uint64_t{2048});
  QCOMPARE(months[2].Total(), std::uint64_t{4196});

  // Largest total first: 4096, 2048, 100. The site used only last year gets no row.
  QCOMPARE(Column(page.sites(), 0), QStringList({"example.com", "example.org", "192.0.2.1"}));
  QCOMPARE(Column(page.sites(), 3), QStringList({"4.0 KB", "2.0 KB", "100 B"}));
  const QString summary = page.summary().text();
  // 4196 / 1024 is about 4.098, shown as 4.1. Today is the only day of March with traffic so far,
  // so the month reads the same.
  QVERIFY2(summary.contains(QString::fromUtf8("今天 4.1 KB")), qPrintable(summary));
  QVERIFY2(summary.contains(QString::fromUtf8("本月 4.1 KB")), qPrintable(summary));
  QVERIFY(UsageChart::BarText(days.back()).contains(QString::fromUtf8("直连 上传 100 B")));

  // New bytes show at the next refresh; the charts draw whatever they hold.
  {
    Result<UsageFile, UsageFileError> file = UsageFile::OpenForWriting(folder.path().toStdString());
    QVERIFY(
        file.value().Add({{"2026-03-01", "direct", "192.0.2.1", 0, 1 << 20}}, "2020-01-01").ok());
  }
  // The button is found by its object name, which must stay in step with the page.
  QTest::mouseClick(page.findChild<QPushButton*>("usageRefreshButton"), Qt::LeftButton);
  QCOMPARE(page.days_chart().periods()[28].direct_down, std::uint64_t{1 << 20});
  // 1048576 + 100 bytes now put this site above the 4096 of example.com.
  QCOMPARE(page.sites().item(0, 0)->text(), QString("192.0.2.1"));
  // Grabbing renders the page into a pixmap, so the charts' painting runs as well.
  QVERIFY(!page.grab().isNull());
}

void UsagePageTest::AFolderWithoutHistoryShowsZerosAndADamagedFileAMessage() {
  QTemporaryDir folder;
  UsagePage page(folder.path().toStdString(), nullptr, [] { return kToday; });
  // This page is never shown, so the history has to be read by a direct call.
  page.Refresh();
  QCOMPARE(page.days_chart().periods().size(), std::size_t{30});
  QCOMPARE(page.days_chart().Peak(), std::uint64_t{0});
  QCOMPARE(page.sites().rowCount(), 0);
  QVERIFY(!page.grab().isNull());

  // The temporary stream closes at the end of the statement, so all 3000 bytes are in the file
  // before the refresh. They lack the header an SQLite database starts with.
  std::ofstream(folder.filePath("usage.sqlite3").toStdString()) << std::string(3000, 'x');
  page.Refresh();
  QVERIFY2(page.summary().text().startsWith(QString::fromUtf8("流量记录无法读取")),
           qPrintable(page.summary().text()));
}

}  // namespace halyard::test

QTEST_MAIN(halyard::test::UsagePageTest)
#include "usage_page_test.moc"
