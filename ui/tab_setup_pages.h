#pragma once

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QWidget>
#include <memory>
#include <vector>

#include "control/client_startup.h"
#include "settings/app_config.h"
#include "settings/server_entry.h"
#include "tunnel/server_list_thread.h"
#include "ui/ip_address_edit.h"
#include "ui/prompter.h"
#include "ui/qt_event_target.h"
#include "ui/site_link.h"

namespace halyard {

// The settings page of the proxy server: the server list (newest file order last, so shown
// first) with a tick at the chosen server, and its download from the service's list server.
class CTab_Setup_One final : public QWidget {
 public:
  CTab_Setup_One(Prompter& prompter, const ClientFiles& files, AppConfig& setup, AppConfig& running,
                 QWidget* parent);
  ~CTab_Setup_One() override;

  // Fills the page from server.dat.
  void OnInitDialog();
  // The download button.
  void OnRefresh();

  QTableWidget& list() { return list_; }
  QPushButton& refresh_button() { return refresh_; }
  QLabel& date_label() { return date_; }
  const std::vector<ServerEntry>& servers() const { return servers_; }

 private:
  void ShowRows();
  void OnItemChanged(QTableWidgetItem* item);
  void OnEvent(const ServiceEvent& event);

  Prompter& prompter_;
  ClientFiles files_;
  AppConfig& setup_;
  AppConfig& running_;
  QTableWidget list_;
  QPushButton refresh_;
  QLabel date_;
  std::vector<ServerEntry> servers_;
  QtEventTarget target_;       // the download reports here until it is joined
  ServerListThread download_;  // after target_: joined before the target goes
};

// The settings page of the account: account and password, and the start-up flags.
class CTab_Setup_Two final : public QWidget {
 public:
  CTab_Setup_Two(AppConfig& setup, AppConfig& running, QWidget* parent);
  void OnInitDialog();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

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

// The network settings page: the local address and the two local ports.
class CTab_Setup_Three final : public QWidget {
 public:
  CTab_Setup_Three(AppConfig& setup, QWidget* parent);
  void OnInitDialog();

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
  PortControls socks_;
  PortControls http_;
};

}  // namespace halyard
