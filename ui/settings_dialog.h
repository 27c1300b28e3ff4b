#pragma once

#include <QDialog>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <string>
#include <vector>

#include "control/client_startup.h"
#include "control/forms/settings_save.h"
#include "settings/app_config.h"
#include "settings/server_entry.h"
#include "ui/icon_button.h"
#include "ui/prompter.h"
#include "ui/settings_tabs.h"

namespace halyard {

// The settings dialog. It works on the settings dialog's copy of the configuration (`setup`),
// loaded from config.ini when it opens; save checks it and writes config.ini, cancel or
// closing writes nothing. What a login uses takes effect at the next start; the owner applies
// the rest at once when the dialog is accepted.
class SettingsDialog final : public QDialog {
 public:
  SettingsDialog(Prompter& prompter, ClientFiles files, ServerEntry& current_server,
                 QWidget* parent, AppConfig& setup = SetupConfig(),
                 AppConfig& running = RunningConfig(), RoutingStatusSource routing = {});

  // The buttons: save, cancel, restore defaults.
  void Save();
  void RestoreDefaults();

  SettingsTabs& tabs() { return tabs_; }

 protected:
  // What loading the settings had to say is shown over the dialog once it is on the screen.
  void showEvent(QShowEvent* event) override;

 private:
  // The tab of a field a check refused, with the field focused.
  void ShowField(SettingsField field);

  Prompter& prompter_;
  ClientFiles files_;
  ServerEntry& current_server_;
  AppConfig& setup_;
  AppConfig& running_;
  // What loading the record had to say.
  std::vector<std::string> open_messages_;
  bool open_messages_shown_ = false;
  SettingsTabs tabs_;
  IconButton save_;
  IconButton cancel_;
  IconButton defaults_;
  // A nested layout is destroyed before the one holding it, which it then leaves.
  QVBoxLayout layout_{this};
  QHBoxLayout buttons_;
};

// Restore defaults: the settings a fresh installation starts with; the account, the password,
// the list server and the list date stay as they are.
void RestoreDefaultSettings(AppConfig& setup);

}  // namespace halyard
