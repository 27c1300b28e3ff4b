/*
 * Builds the five pages as members and adds them in the order they appear, so a page's index
 * follows from its addTab call; the window opens on the connections page, and only the usage page
 * receives `folder`.
 */
#include "ui/main_tabs.h"

#include <utility>

#include "ui/dialog_units.h"

namespace halyard {

MainTabs::MainTabs(const ProxyStats& stats, std::function<std::uint16_t()> connection_limit,
                   const std::string& folder, QWidget* parent)
    : QTabWidget(parent),
      connections_(stats, std::move(connection_limit), this),
      usage_(folder, this),
      run_log_(this),
      account_(this),
      about_(this) {
  setObjectName(QStringLiteral("mainTabs"));
  addTab(&connections_, QString::fromUtf8("连接信息"));
  addTab(&usage_, QString::fromUtf8("流量统计"));
  addTab(&run_log_, QString::fromUtf8("运行日志"));
  addTab(&account_, QString::fromUtf8("账户信息"));
  addTab(&about_, QString::fromUtf8("关于"));
  setCurrentIndex(0);
}

}  // namespace halyard
