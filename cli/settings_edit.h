#pragma once

#include "control/client_startup.h"
#include "settings/app_config.h"
#include "settings/server_entry.h"

namespace halyard {

// One use of the settings, as the settings dialog makes it: opened (the working copy read
// from config.ini and the chosen server looked up, with the dialog's messages printed),
// changed by the caller, then saved with the dialog's checks and messages.
class SettingsEdit {
 public:
  explicit SettingsEdit(ClientFiles files);

  AppConfig& setup() { return SetupConfig(); }
  // Only its passwd_edited flag matters to the save: set it when a new password was typed.
  AppConfig& running() { return RunningConfig(); }
  const ClientFiles& files() const { return files_; }

  // Prints the save's messages; kExitDone when config.ini was written, kExitRefused otherwise.
  int Save();

 private:
  ClientFiles files_;
  ServerEntry current_server_;
};

}  // namespace halyard
