#pragma once

#include <QTabWidget>

#include "control/client_startup.h"
#include "settings/app_config.h"
#include "ui/account_settings_page.h"
#include "ui/network_settings_page.h"
#include "ui/prompter.h"
#include "ui/server_page.h"

namespace halyard {

// The settings dialog's tabs with their three pages: server, account, network. The pages show
// the values of `setup` from the start.
class SettingsTabs final : public QTabWidget {
 public:
  SettingsTabs(Prompter& prompter, const ClientFiles& files, AppConfig& setup, AppConfig& running,
               QWidget* parent);

  // Every page shows the values `setup` holds now (after restore defaults).
  void ShowSetup();

  ServerPage& servers() { return servers_; }
  AccountSettingsPage& account() { return account_; }
  NetworkSettingsPage& network() { return network_; }

 private:
  ServerPage servers_;
  AccountSettingsPage account_;
  NetworkSettingsPage network_;
};

}  // namespace halyard
