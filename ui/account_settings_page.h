#pragma once

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>
#include <memory>
#include <string>

#include "settings/app_config.h"
#include "ui/prompter.h"
#include "ui/site_link.h"

namespace halyard {

// The settings page of the account: account and password, the start-up flags, and the start on
// login, which takes effect when it is ticked (its setting is the autostart entry, not
// config.ini).
class AccountSettingsPage final : public QWidget {
 public:
  // Shows the values of `setup`; typing and ticking change them. `folder` is the client's
  // folder, for the autostart entry.
  AccountSettingsPage(Prompter& prompter, std::string folder, AppConfig& setup, AppConfig& running,
                      QWidget* parent);
  // Shows the values `setup` holds now.
  void ShowSetup();

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void ChangeStartOnLogin(bool on);

  Prompter& prompter_;
  std::string folder_;
  AppConfig& setup_;
  AppConfig& running_;
  QGroupBox login_frame_;
  QGroupBox other_frame_;
  QLabel account_label_;
  QLabel password_label_;
  QLineEdit account_;
  QLineEdit password_;
  QPushButton register_;
  QCheckBox remember_password_;
  QCheckBox auto_login_;
  QCheckBox start_minimized_;
  QCheckBox auto_reconnect_;
  QCheckBox start_on_login_;
  QCheckBox notifications_;  // halyard.ini: desktop notifications of the account's end, outages
  QLabel link_label_;
  std::unique_ptr<SiteLink> link_;
};

}  // namespace halyard
