#pragma once

#include <functional>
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

// What a failing check is about, for the front end to take the user to it.
enum class SettingsField { kNone, kHttpPort, kSocksPort, kAccount, kPassword, kLocalAddress };

struct SettingsProblem {
  std::string message;  // empty when every check passed
  SettingsField field = SettingsField::kNone;
};

// The save button's checks, in order: the HTTP and SOCKS ports (0 to 65535), the account name
// (not empty, GBK holds it, at most 16 GBK bytes, ASCII), the password (emptied when it is not
// remembered; hashed when newly typed, after checking it is not empty, GBK holds it and it is
// at most 30 GBK bytes), the local address (trimmed, not empty, GBK holds it). Steps before a
// failing check stay done in `setup`. Returns the first failing check.
SettingsProblem CheckSettingsForSave(AppConfig& setup, AppConfig& running);

struct SettingsSaveResult {
  bool closes = false;                // the dialog closes (saved, or the write failed)
  std::vector<std::string> messages;  // in the order to show them
  SettingsField problem_field = SettingsField::kNone;
};

// Whether going from `before` to `after` changes what a login uses (the server, the local
// ports and address, the account): only those wait for the next start. The other settings
// apply at once.
bool NeedsNewLogin(const AppConfig& before, const AppConfig& after);

// Settings that live in halyard.ini alone (the tray's system proxy switch, the routing
// settings): `change` is made to the file's settings and the file written again; config.ini is
// not touched, so no account or other check of the save button stands in the way. False when
// the file could not be written.
bool StoreHalyardIniSettings(const ClientFiles& files,
                             const std::function<void(AppConfig&)>& change);

// The system proxy switch alone (the tray menu's; kSystemProxyOff, kSystemProxyManual or
// kSystemProxyAuto), through StoreHalyardIniSettings.
bool StoreSystemProxySetting(const ClientFiles& files, std::uint8_t mode);
// The routing mode alone (the tray menu's), as StoreSystemProxySetting.
bool StoreRouteModeSetting(const ClientFiles& files, std::uint8_t route_mode);

// The save button: the checks, then config.ini and halyard.ini written from `setup` and the
// server chosen there looked up again. The restart advice is given only when NeedsNewLogin.
SettingsSaveResult SaveSettings(AppConfig& setup, AppConfig& running, const ClientFiles& files,
                                ServerEntry& current_server);

}  // namespace halyard
