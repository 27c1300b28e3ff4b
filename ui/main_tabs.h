#pragma once

#include <QTabWidget>
#include <cstdint>
#include <functional>
#include <string>

#include "ui/about_page.h"
#include "ui/account_page.h"
#include "ui/connections_page.h"
#include "ui/run_log_page.h"
#include "ui/usage_page.h"

namespace halyard {

struct ProxyStats;

// The main window's tabs with its pages: connections, usage, run log, account, about. `folder`
// is the client's folder, whose usage history the usage page shows.
class MainTabs final : public QTabWidget {
 public:
  MainTabs(const ProxyStats& stats, std::function<std::uint16_t()> connection_limit,
           const std::string& folder, QWidget* parent);

  ConnectionsPage& connections() { return connections_; }
  UsagePage& usage() { return usage_; }
  RunLogPage& run_log() { return run_log_; }
  AccountPage& account() { return account_; }
  AboutPage& about() { return about_; }

 private:
  ConnectionsPage connections_;
  UsagePage usage_;
  RunLogPage run_log_;
  AccountPage account_;
  AboutPage about_;
};

}  // namespace halyard
