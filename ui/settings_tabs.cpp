#include "ui/settings_tabs.h"

#include "ui/dialog_units.h"

namespace halyard {

SettingsTabs::SettingsTabs(Prompter& prompter, const ClientFiles& files, AppConfig& setup,
                           AppConfig& running, QWidget* parent)
    : QTabWidget(parent),
      servers_(prompter, files, setup, running, this),
      account_(prompter, files.folder, setup, running, this),
      network_(setup, this) {
  setObjectName(QStringLiteral("settingsTabs"));
  addTab(&servers_, QString::fromUtf8("选择代理服务器"));
  addTab(&account_, QString::fromUtf8("登录账号设置"));
  addTab(&network_, QString::fromUtf8("网络设置"));
  setCurrentIndex(0);
}

void SettingsTabs::ShowSetup() {
  servers_.ShowRows();
  account_.ShowSetup();
  network_.ShowSetup();
}

}  // namespace halyard
