#include "control/forms/settings_save.h"

#include <limits>

#include "control/forms/login_checks.h"
#include "control/forms/trim_text.h"
#include "settings/config_store.h"
#include "settings/halyard_ini.h"
#include "settings/password_digest.h"
#include "settings/server_file.h"
#include "tunnel/text_helpers.h"

namespace halyard {

namespace {

constexpr std::size_t kAnyLength = std::numeric_limits<std::size_t>::max();
constexpr PasswordRule kSavedPassword{"账号密码不能为空!", "账号密码不能包含表情符号等特殊字符!",
                                      "账号密码长度不能超过30个字母!", 30};

bool PortInRange(std::int32_t port) { return port >= 0 && port <= 0xFFFF; }

// Looks up the server chosen in `setup`, which holds what config.ini holds. When the server
// file lacks that id, the lookup takes the first server and writes the record it was given
// back with that choice: given `setup`, the file keeps the settings it has, where the running
// record would put older settings, or an account entered only for one start, in their place.
ServerLookup RefreshChosenServer(AppConfig& setup, const ClientFiles& files,
                                 ServerEntry& current_server) {
  return FindChosenServer(files.server_path, files.config_path, setup, current_server);
}

}  // namespace

std::vector<std::string> OpenSettings(AppConfig& setup, AppConfig& running,
                                      const ClientFiles& files, ServerEntry& current_server) {
  const std::string read_failed = "读取配置文件失败!";
  std::vector<std::string> messages;
  PrepareSetupConfig(setup);
  if (!ConfigStore().ReadConfig(files.config_path, setup)) messages.push_back(read_failed);
  PresetHalyardIni(setup);
  if (!ReadHalyardIni(HalyardIniPath(files.config_path), setup)) messages.push_back(read_failed);
  if (RefreshChosenServer(setup, files, current_server) == ServerLookup::kNoRecord)
    messages.push_back(read_failed);
  // A flag left over from a cancelled dialog would make the next save hash the stored digest
  // again as if it were a typed password.
  running.passwd_edited = 0;
  return messages;
}

SettingsProblem CheckSettingsForSave(AppConfig& setup, AppConfig& running) {
  using F = SettingsField;
  if (!PortInRange(setup.local_http_port)) return {"HTTP端口号必须在1～65535之间!", F::kHttpPort};
  if (!PortInRange(setup.local_socks_port)) {
    return {"SOCKS端口号必须在1～65535之间!", F::kSocksPort};
  }
  if (std::string_view problem = AccountNameProblem(setup.usr_name); !problem.empty()) {
    return {std::string(problem), F::kAccount};
  }
  if (HasNonAscii(setup.usr_name.data(), setup.usr_name.size())) {
    return {std::string(kChineseAccountNameMessage), F::kAccount};
  }

  if (setup.save_usr_passwd == 0) {
    setup.usr_passwd.clear();
  } else if (running.passwd_edited != 0) {
    if (std::string_view problem = PasswordProblem(setup.usr_passwd, kSavedPassword);
        !problem.empty()) {
      return {std::string(problem), F::kPassword};
    }
    setup.usr_passwd = PasswordDigest(setup.usr_passwd).value();
    running.passwd_edited = 0;
  }  // otherwise the field still holds the stored digest

  TrimWhiteSpace(setup.local_ip);
  if (setup.local_ip.empty() || FitGbk(setup.local_ip, kAnyLength) == GbkFit::kNotHeld) {
    return {"绑定本地地址设置不合法!", F::kLocalAddress};
  }
  return {};
}

bool StoreHalyardIniSettings(const ClientFiles& files,
                             const std::function<void(AppConfig&)>& change) {
  const std::string path = HalyardIniPath(files.config_path);
  AppConfig record;
  PresetHalyardIni(record);
  static_cast<void>(ReadHalyardIni(path, record));  // a missing file holds the defaults
  change(record);
  return WriteHalyardIni(path, record);
}

bool StoreSystemProxySetting(const ClientFiles& files, std::uint8_t mode) {
  return StoreHalyardIniSettings(files, [mode](AppConfig& record) { record.system_proxy = mode; });
}

bool StoreRouteModeSetting(const ClientFiles& files, std::uint8_t route_mode) {
  return StoreHalyardIniSettings(
      files, [route_mode](AppConfig& record) { record.route_mode = route_mode; });
}

bool NeedsNewLogin(const AppConfig& before, const AppConfig& after) {
  return before.cur_server_id != after.cur_server_id ||
         before.local_http_port != after.local_http_port ||
         before.local_socks_port != after.local_socks_port || before.local_ip != after.local_ip ||
         before.usr_name != after.usr_name || before.usr_passwd != after.usr_passwd ||
         before.save_usr_passwd != after.save_usr_passwd;
}

SettingsSaveResult SaveSettings(AppConfig& setup, AppConfig& running, const ClientFiles& files,
                                ServerEntry& current_server) {
  SettingsSaveResult result;
  if (SettingsProblem problem = CheckSettingsForSave(setup, running); !problem.message.empty()) {
    result.messages.push_back(std::move(problem.message));
    result.problem_field = problem.field;
    return result;
  }
  // What the file held: the settings a running login was made with.
  AppConfig before;
  PrepareSetupConfig(before);
  const bool had_file = ConfigStore().ReadConfig(files.config_path, before);
  result.closes = true;
  if (!ConfigStore().WriteConfig(files.config_path, setup) ||
      !WriteHalyardIni(HalyardIniPath(files.config_path), setup)) {
    result.messages.push_back("保存配置信息失败!");
    return result;
  }
  if (RefreshChosenServer(setup, files, current_server) == ServerLookup::kNoRecord) {
    result.messages.push_back("刷新配置文件失败!");
  }
  if (!had_file || NeedsNewLogin(before, setup)) {
    result.messages.push_back("保存配置信息成功，重启代理客户端即可生效!");
  }
  return result;
}

}  // namespace halyard
