#pragma once

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QWidget>
#include <functional>
#include <string>

#include "route/router.h"
#include "settings/app_config.h"

namespace halyard {

// The routing status the page shows for the settings it holds; `reload` reads the rules file
// again first.
using RoutingStatusSource = std::function<route::RouterStatus(const AppConfig& shown, bool reload)>;

// The routing page: the mode (全局代理 or 规则分流), LAN direct, local lookups for IP rules,
// the rules file (its path, open and reload, the rules in force or why the file was refused)
// and the country database in use.
class RouteSettingsPage final : public QWidget {
 public:
  // Shows the values of `setup`; choosing changes them. `folder` is the client's folder, where
  // the rules file is.
  RouteSettingsPage(AppConfig& setup, std::string folder, RoutingStatusSource status,
                    QWidget* parent);
  // Shows the values `setup` holds now.
  void ShowSetup();
  // Reads the rules file again and shows what came of it.
  void Reload() { ShowStatus(true); }

 private:
  void ShowStatus(bool reload);
  void OpenRulesFile();

  AppConfig& setup_;
  const std::string rules_path_;
  RoutingStatusSource status_;
  QGroupBox mode_frame_;
  QRadioButton global_;
  QRadioButton rules_;
  QCheckBox lan_direct_;
  QCheckBox local_lookup_;
  QLabel server_lookup_note_;
  QGroupBox rules_frame_;
  QLabel rules_path_label_;
  QPushButton open_;
  QPushButton reload_;
  QLabel rules_status_;
  QLabel database_;
};

}  // namespace halyard
