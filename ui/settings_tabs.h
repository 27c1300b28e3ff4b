#pragma once

#include <QTabWidget>

#include "control/client_startup.h"
#include "settings/app_config.h"
#include "ui/account_settings_page.h"
#include "ui/network_settings_page.h"
#include "ui/prompter.h"
#include "ui/route_settings_page.h"
#include "ui/server_page.h"

namespace halyard {

// The settings dialog's tabs with their four pages: server, account, network, routing. The
// pages show the values of `setup` from the start. The routing page's status comes from
// `routing`; without one, from the client's folder as it is now.
class SettingsTabs final : public QTabWidget {
 public:
  SettingsTabs(Prompter& prompter, const ClientFiles& files, AppConfig& setup, AppConfig& running,
               RoutingStatusSource routing, QWidget* parent);

  // Every page shows the values `setup` holds now (after restore defaults).
  void ShowSetup();

  ServerPage& servers() { return servers_; }
  AccountSettingsPage& account() { return account_; }
  NetworkSettingsPage& network() { return network_; }
  RouteSettingsPage& routing() { return routing_; }

 private:
  ServerPage servers_;
  AccountSettingsPage account_;
  NetworkSettingsPage network_;
  RouteSettingsPage routing_;
};

}  // namespace halyard
