/*
 * Builds the tab widget with the four settings pages as members and passes each of them the same
 * `setup`, which ShowSetup later has them show again.
 */
#include "ui/settings_tabs.h"

#include <utility>

#include "control/state/route_supply.h"
#include "ui/dialog_units.h"

namespace halyard {

// When `routing` is empty, the fallback reader takes its place. It captures its own copy of the
// folder, so it does not need `files` to outlive this constructor, and it ignores its bool
// argument.
SettingsTabs::SettingsTabs(Prompter& prompter, const ClientFiles& files, AppConfig& setup,
                           AppConfig& running, RoutingStatusSource routing, QWidget* parent)
    : QTabWidget(parent),
      servers_(prompter, files, setup, running, this),
      account_(prompter, files.folder, setup, running, this),
      network_(setup, this),
      routing_(
          setup, files.folder,
          routing ? std::move(routing)
                  : [folder = files.folder](const AppConfig& shown,
                                            bool) { return ReadRoutingStatus(shown, folder); },
          this) {
  setObjectName(QStringLiteral("settingsTabs"));
  addTab(&servers_, QString::fromUtf8("选择代理服务器"));
  addTab(&account_, QString::fromUtf8("登录账号设置"));
  addTab(&network_, QString::fromUtf8("网络设置"));
  addTab(&routing_, QString::fromUtf8("分流设置"));
  setCurrentIndex(0);
}

void SettingsTabs::ShowSetup() {
  servers_.ShowRows();
  account_.ShowSetup();
  network_.ShowSetup();
  routing_.ShowSetup();
}

}  // namespace halyard
