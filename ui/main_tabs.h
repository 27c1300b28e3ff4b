#pragma once

#include <QTabWidget>
#include <cstdint>
#include <functional>

#include "ui/about_page.h"
#include "ui/account_page.h"
#include "ui/connections_page.h"
#include "ui/run_log_page.h"

namespace halyard {

struct ProxyStats;

// The main window's tabs with its four pages: connections, run log, account, about.
class MainTabs final : public QTabWidget {
 public:
  MainTabs(const ProxyStats& stats, std::function<std::uint16_t()> connection_limit,
           QWidget* parent);

  ConnectionsPage& connections() { return connections_; }
  RunLogPage& run_log() { return run_log_; }
  AccountPage& account() { return account_; }
  AboutPage& about() { return about_; }

 private:
  ConnectionsPage connections_;
  RunLogPage run_log_;
  AccountPage account_;
  AboutPage about_;
};

}  // namespace halyard
