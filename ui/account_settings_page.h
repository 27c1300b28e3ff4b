#pragma once

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>
#include <memory>

#include "settings/app_config.h"
#include "ui/site_link.h"

namespace halyard {

// The settings page of the account: account and password, and the start-up flags.
class AccountSettingsPage final : public QWidget {
 public:
  // Shows the values of `setup`; typing and ticking change them.
  AccountSettingsPage(AppConfig& setup, AppConfig& running, QWidget* parent);
  // Shows the values `setup` holds now.
  void ShowSetup();

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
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
  QLabel link_label_;
  std::unique_ptr<SiteLink> link_;
};

}  // namespace halyard
