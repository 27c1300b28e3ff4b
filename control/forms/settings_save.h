#pragma once

#include <string>
#include <vector>

#include "control/client_startup.h"
#include "settings/app_config.h"
#include "settings/server_entry.h"

namespace halyard {

// The settings dialog is opened: `setup` is preset and read from config.ini (and halyard.ini
// beside it) and the server chosen there looked up. Also clears `running.passwd_edited`, since
// the password field starts with the stored digest. Returns the messages to show (the dialog opens
// in any case).
std::vector<std::string> OpenSettings(AppConfig& setup, AppConfig& running,
                                      const ClientFiles& files, ServerEntry& current_server);

// The save button's checks, in order: the HTTP and SOCKS ports (0 to 65535), the account name
// (not empty, GBK holds it, at most 16 GBK bytes, ASCII), the password (emptied when it is not
// remembered; hashed when newly typed, after checking it is not empty, GBK holds it and it is
// at most 30 GBK bytes), the local address (trimmed, not empty, GBK holds it). Steps before a
// failing check stay done in `setup`. Returns the message of the first failing check, or an
// empty text.
std::string CheckSettingsForSave(AppConfig& setup, AppConfig& running);

struct SettingsSaveResult {
  bool closes = false;                // the dialog closes (saved, or the write failed)
  std::vector<std::string> messages;  // in the order to show them
};

// The save button: the checks, then config.ini and halyard.ini written from `setup` and the
// server chosen there looked up again.
SettingsSaveResult SaveSettings(AppConfig& setup, AppConfig& running, const ClientFiles& files,
                                ServerEntry& current_server);

}  // namespace halyard
