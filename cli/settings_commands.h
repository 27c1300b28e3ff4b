#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "control/client_startup.h"
#include "settings/app_config.h"

namespace halyard {

// Where a new password comes from.
enum class PasswordSource { kUnchanged, kTerminal, kStandardInput };

// The account page of the settings: account name, password and the four flags. Unset fields
// stay as config.ini has them.
struct AccountChange {
  std::optional<std::string> name;
  PasswordSource password = PasswordSource::kUnchanged;
  std::optional<bool> remember_password;  // save_usr_passwd
  std::optional<bool> auto_login;
  std::optional<bool> start_mini;
  std::optional<bool> auto_conn;
};

// The network page: the local address and the two ports, each port as its text field takes
// it, or "on" / "off" as its check box does.
struct NetworkChange {
  std::optional<std::string> local_ip;
  std::optional<std::string> socks_port;
  std::optional<std::string> http_port;
  // what the desktop's proxy settings are pointed at: kSystemProxyOff, ...Manual or ...Auto
  std::optional<std::uint8_t> system_proxy;
};

// Each applies the change and saves with the settings dialog's checks and messages; the
// result is the exit status.
int ChangeAccount(const ClientFiles& files, const AccountChange& change);
int ChangeNetwork(const ClientFiles& files, const NetworkChange& change);
// Prints the folder's settings, one key a line (the password only as stored or not).
int ShowSettings(const ClientFiles& files);

}  // namespace halyard
