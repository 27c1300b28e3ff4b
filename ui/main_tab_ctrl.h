#pragma once

#include <QTabWidget>
#include <cstdint>
#include <functional>

#include "ui/tab_main_one.h"
#include "ui/tab_main_pages.h"

namespace halyard {

struct ProxyStats;

// The main window's tab control with its four pages: connections, run log, account, about.
class CMyTabCtrl final : public QTabWidget {
 public:
  CMyTabCtrl(const ProxyStats& stats, std::function<std::uint16_t()> connection_limit,
             QWidget* parent);

  CTab_Main_One& connections() { return connections_; }
  CTab_Main_Two& run_log() { return run_log_; }
  CTab_Main_Three& account() { return account_; }
  CTab_Main_Four& about() { return about_; }

 private:
  CTab_Main_One connections_;
  CTab_Main_Two run_log_;
  CTab_Main_Three account_;
  CTab_Main_Four about_;
};

}  // namespace halyard
