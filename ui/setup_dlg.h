#pragma once

#include <QDialog>
#include <QTabWidget>
#include <string>
#include <vector>

#include "control/client_startup.h"
#include "settings/app_config.h"
#include "settings/server_entry.h"
#include "ui/icon_button.h"
#include "ui/prompter.h"
#include "ui/tab_setup_pages.h"

namespace halyard {

// The settings dialog's tab control with its three pages: server, account, network.
class CMySetupTabCtrl final : public QTabWidget {
 public:
  CMySetupTabCtrl(Prompter& prompter, const ClientFiles& files, AppConfig& setup,
                  AppConfig& running, QWidget* parent);
  void InitPages();

  CTab_Setup_One& servers() { return servers_; }
  CTab_Setup_Two& account() { return account_; }
  CTab_Setup_Three& network() { return network_; }

 private:
  CTab_Setup_One servers_;
  CTab_Setup_Two account_;
  CTab_Setup_Three network_;
};

// The settings dialog. It works on the settings dialog's copy of the configuration (`setup`),
// loaded from config.ini when it opens; save checks it and writes config.ini, cancel or
// closing writes nothing. Saved settings take effect at the next read of the file.
class CSetupDlg final : public QDialog {
 public:
  CSetupDlg(Prompter& prompter, ClientFiles files, ServerEntry& current_server, QWidget* parent,
            AppConfig& setup = SetupConfig(), AppConfig& running = RunningConfig());

  void OnOK();
  void OnCancel();
  void OnRestoreDefaults();

  CMySetupTabCtrl& tabs() { return tabs_; }

 private:
  Prompter& prompter_;
  ClientFiles files_;
  ServerEntry& current_server_;
  AppConfig& setup_;
  AppConfig& running_;
  std::vector<std::string> open_messages_;  // loading the record comes before the pages
  CMySetupTabCtrl tabs_;
  IconButton save_;
  IconButton cancel_;
  IconButton defaults_;
};

// Restore defaults: the settings a fresh installation starts with; the account, the password,
// the list server and the list date stay as they are.
void RestoreDefaultSettings(AppConfig& setup);

}  // namespace halyard
