#pragma once

#include <cstdint>
#include <string>

namespace halyard {

// All settings of the client, one field per config.ini key (passwd_edited is not stored), then
// the settings config.ini has no line for, kept in halyard.ini beside it.
// A new record has every number and flag 0 and every text empty.
struct AppConfig {
  std::uint16_t cur_server_id = 0;
  std::uint32_t srv_addr = 0;  // network byte order
  std::uint16_t srv_port = 0;
  std::string usr_name;
  std::string usr_passwd;  // the 32 lowercase hex characters of the MD5 digest, or empty
  std::uint8_t passwd_edited = 0;
  std::int32_t local_http_port = 0;  // 0: listener off; -1: the settings page saw a letter
  std::int32_t local_socks_port = 0;
  std::uint8_t save_usr_info = 0;
  std::uint8_t start_mini = 0;
  std::uint8_t auto_login = 0;
  std::uint8_t save_usr_passwd = 0;
  std::uint8_t auto_conn = 0;
  std::string local_ip;
  std::string get_srv_date;  // year-month-day of the last server list download
  // halyard.ini: what the desktop's proxy settings are pointed at while the service runs:
  // kSystemProxyOff, kSystemProxyManual (the local ports) or kSystemProxyAuto (the PAC script).
  std::uint8_t system_proxy = 0;
  // halyard.ini: how connections are routed. kRouteGlobal (全局代理): every connection through
  // the tunnel; kRouteRules (规则分流): rules.txt decides.
  std::uint8_t route_mode = 0;
  std::uint8_t lan_direct = 0;    // in 规则分流, the user's own networks go direct first
  std::uint8_t local_lookup = 0;  // in 规则分流, names are looked up here for IP rules
  // halyard.ini: desktop notifications of the account's end and of outages (the window's).
  std::uint8_t notifications = 0;
};

inline constexpr std::uint8_t kSystemProxyOff = 0;
inline constexpr std::uint8_t kSystemProxyManual = 1;
inline constexpr std::uint8_t kSystemProxyAuto = 2;

inline constexpr std::uint8_t kRouteGlobal = 0;
inline constexpr std::uint8_t kRouteRules = 1;

// The two process-wide records: the one the main window and the service work with, and the
// settings dialog's working copy.
AppConfig& RunningConfig();
AppConfig& SetupConfig();

// Reading never resets a field, so each owner presets its record before reading the file.
void PrepareRunningConfig(AppConfig& record);  // when the main window opens
void PrepareSetupConfig(AppConfig& record);    // when the settings dialog is constructed

}  // namespace halyard
