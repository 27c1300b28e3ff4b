#pragma once

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <chrono>
#include <functional>
#include <string>

#include "control/usage/usage_days.h"
#include "ui/usage_chart.h"

namespace halyard {

// The usage page: bar charts of the last 30 days and of this year's months from the folder's
// usage history, and the largest sites of the 30 days. It reads the history when it is shown,
// then every kRefreshPeriod while it stays visible, and at the refresh button.
class UsagePage final : public QWidget {
 public:
  static constexpr std::chrono::seconds kRefreshPeriod{10};
  static constexpr std::size_t kSitesShown = 20;

  // `today` gives the local date (LocalToday when empty).
  UsagePage(std::string folder, QWidget* parent, std::function<UsageDay()> today = {});

  // Reads the history again and shows it.
  void Refresh();

  UsageChart& days_chart() { return days_; }
  UsageChart& months_chart() { return months_; }
  QTableWidget& sites() { return sites_; }
  QLabel& summary() { return summary_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  std::string folder_;
  std::function<UsageDay()> today_;
  QLabel summary_;
  UsageChart days_;
  UsageChart months_;
  QTableWidget sites_;
  QPushButton refresh_;
  // A nested layout is destroyed before the one holding it, which it then leaves.
  QVBoxLayout layout_;
  QHBoxLayout top_;
  QHBoxLayout charts_;
  QTimer timer_;
};

}  // namespace halyard
