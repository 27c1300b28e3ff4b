#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>
#include <cstdint>

#include "settings/app_config.h"
#include "ui/ip_address_edit.h"

namespace halyard {

// The network settings page: the local address, the two local ports, and what the desktop's
// proxy settings are pointed at while the service runs (nothing, the ports, the PAC script).
class NetworkSettingsPage final : public QWidget {
 public:
  // Shows the values of `setup`; editing and ticking change them.
  NetworkSettingsPage(AppConfig& setup, QWidget* parent);
  // Shows the values `setup` holds now.
  void ShowSetup();

 private:
  struct PortControls {
    QCheckBox& check;
    QLineEdit& edit;
    std::int32_t& port;
    const char* default_port;
  };
  void ShowPort(const PortControls& controls);
  void OnPortChecked(const PortControls& controls);
  void OnPortEdited(const PortControls& controls);

  AppConfig& setup_;
  QGroupBox frame_;
  QLabel explanation_;
  QLabel address_label_;
  IpAddressEdit address_;
  QCheckBox socks_check_;
  QLineEdit socks_port_;
  QCheckBox http_check_;
  QLineEdit http_port_;
  QLabel system_proxy_label_;
  QComboBox system_proxy_choice_;
  PortControls socks_;
  PortControls http_;
};

}  // namespace halyard
