#include "settings/app_config.h"

namespace halyard {

namespace {

constexpr std::uint32_t kAllBitsSet = 0xFFFFFFFFu;

// The presets both owners share; the fields not touched here differ or stay as they are.
void ClearAccountAndService(AppConfig& record) {
  record.cur_server_id = 0;
  record.srv_addr = kAllBitsSet;
  record.usr_name.clear();
  record.usr_passwd.clear();
  record.local_http_port = 0;
  record.local_socks_port = 0;
  record.save_usr_info = 0;
  record.start_mini = 0;
  record.auto_login = 0;
}

}  // namespace

AppConfig& RunningConfig() {
  static AppConfig record;
  return record;
}

AppConfig& SetupConfig() {
  static AppConfig record;
  return record;
}

void PrepareRunningConfig(AppConfig& record) {
  ClearAccountAndService(record);
  record.passwd_edited = 0;
  record.auto_conn = 0;
  record.local_ip = "127.0.0.1";
  record.get_srv_date = "2010-01-01";
}

void PrepareSetupConfig(AppConfig& record) {
  ClearAccountAndService(record);
  record.auto_conn = 1;
}

}  // namespace halyard
