/*
 * Shows traffic totals, two charts and a table of sites, all filled by Refresh from a single
 * report, so the figures agree with each other. The button, the timer and showEvent all lead to
 * Refresh. The timer runs only between showEvent and hideEvent, so a hidden page does not keep
 * reading the history.
 */
#include "ui/usage_page.h"

#include <QHeaderView>
#include <utility>

#include "control/figures/speed_text.h"
#include "control/usage/usage_report.h"
#include "ui/report_list.h"

namespace halyard {

namespace {

QString Text(std::uint64_t bytes) {
  return QString::fromStdString(BytesText(static_cast<double>(bytes)));
}

std::uint64_t Sum(const std::vector<UsagePeriod>& periods) {
  std::uint64_t total = 0;
  for (const UsagePeriod& period : periods) total += period.Total();
  return total;
}

}  // namespace

// The child widgets are members that also have this page as their Qt parent. Members are destroyed
// before the QWidget base and leave their parent as they go, so the base does not delete them a
// second time.
UsagePage::UsagePage(std::string folder, QWidget* parent, std::function<UsageDay()> today)
    : QWidget(parent),
      folder_(std::move(folder)),
      today_(today ? std::move(today) : std::function<UsageDay()>(LocalToday)),
      summary_(this),
      days_("usageDaysChart", QString::fromUtf8("最近30天"), this),
      months_("usageMonthsChart", QString::fromUtf8("今年各月"), this),
      sites_(this),
      refresh_(QString::fromUtf8("刷新"), this),
      layout_(this),
      timer_(this) {
  setObjectName(QStringLiteral("usagePage"));
  summary_.setObjectName(QStringLiteral("usageSummaryLabel"));
  refresh_.setObjectName(QStringLiteral("usageRefreshButton"));
  sites_.setObjectName(QStringLiteral("usageSitesList"));
  SetupReportList(sites_, font(), 4,
                  {QString::fromUtf8("站点(最近30天)"), QString::fromUtf8("上传"),
                   QString::fromUtf8("下载"), QString::fromUtf8("合计")},
                  {});
  sites_.horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
  for (int column = 1; column < sites_.columnCount(); ++column) {
    sites_.horizontalHeader()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
  }

  // The summary and the button; the two charts side by side; the sites below them.
  summary_.setWordWrap(true);
  top_.addWidget(&summary_, 1);
  top_.addWidget(&refresh_);
  // The days get three fifths of the width, as they have more bars to fit than the months.
  charts_.addWidget(&days_, 3);
  charts_.addWidget(&months_, 2);
  layout_.addLayout(&top_);
  layout_.addLayout(&charts_, 3);
  layout_.addWidget(&sites_, 2);

  connect(&refresh_, &QPushButton::clicked, this, [this] { Refresh(); });
  // Only the interval is set here; showEvent starts the timer.
  timer_.setInterval(std::chrono::milliseconds(kRefreshPeriod));
  connect(&timer_, &QTimer::timeout, this, [this] { Refresh(); });
}

void UsagePage::Refresh() {
  // The date is asked for on every read, so a page left open past midnight moves on to the new
  // day.
  const Result<UsageReport, UsageFileError> read = ReadUsageReport(folder_, today_(), kSitesShown);
  // On a failed read only the summary changes: the charts and the table keep their last figures,
  // and the next timeout tries again.
  if (!read) {
    summary_.setText(QString::fromUtf8("流量记录无法读取: ") + QString::fromStdString(read.text()));
    return;
  }
  const UsageReport& report = read.value();
  // The last entries stand for today and this month, so a successful report must hold at least one
  // day and one month.
  summary_.setText(QString::fromUtf8("今天 ") + Text(report.days.back().Total()) +
                   QString::fromUtf8("   最近30天 ") + Text(Sum(report.days)) +
                   QString::fromUtf8("   本月 ") + Text(report.months.back().Total()) +
                   QString::fromUtf8("   今年 ") + Text(Sum(report.months)));
  days_.SetPeriods(report.days);
  months_.SetPeriods(report.months);
  // Sized before the cells are filled, which also removes rows left from a longer earlier list.
  sites_.setRowCount(static_cast<int>(report.days_sites.size()));
  int row = 0;
  for (const UsageSite& site : report.days_sites) {
    SetCell(sites_, row, 0, QString::fromStdString(site.site));
    SetCell(sites_, row, 1, Text(site.up));
    SetCell(sites_, row, 2, Text(site.down));
    SetCell(sites_, row, 3, Text(site.up + site.down));
    ++row;
  }
}

void UsagePage::showEvent(QShowEvent* event) {
  // Read at once, since the timer's first timeout comes only after a full period.
  Refresh();
  timer_.start();
  QWidget::showEvent(event);
}

void UsagePage::hideEvent(QHideEvent* event) {
  timer_.stop();
  QWidget::hideEvent(event);
}

}  // namespace halyard
