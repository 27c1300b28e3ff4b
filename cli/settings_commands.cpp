#include "cli/settings_commands.h"

#include <iostream>
#include <string>

#include "cli/console_lines.h"
#include "cli/exit_status.h"
#include "cli/settings_edit.h"
#include "cli/terminal_prompt.h"
#include "control/forms/port_field.h"
#include "control/forms/trim_text.h"
#include "platform/net.h"
#include "settings/config_store.h"

namespace halyard {

namespace {

constexpr std::int32_t kDefaultSocksPort = 1080;
constexpr std::int32_t kDefaultHttpPort = 8080;

void SetFlag(std::uint8_t& field, const std::optional<bool>& value) {
  if (value) field = *value ? 1 : 0;
}

// The port as its check box and text field leave it: "off" clears the box (port 0), "on" ticks
// it (the default port), any other text is the field's.
std::int32_t PortFromText(const std::string& text, std::int32_t default_port) {
  if (text == "off") return 0;
  if (text == "on") return default_port;
  return PortFieldValue(text);
}

// A typed password, as the password field holds it. Empty when none could be read; the status
// to end with is then set.
std::optional<std::string> ReadPassword(PasswordSource source, int& status) {
  if (source == PasswordSource::kStandardInput) {
    std::string line;
    std::getline(std::cin, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }
  TerminalPrompt prompt;
  TerminalPrompt::Answer answer = prompt.Ask("密  码: ", /*echo=*/false);
  switch (answer.outcome) {
    case TerminalPrompt::Outcome::kAnswered:
      return std::move(answer.text);
    case TerminalPrompt::Outcome::kNoTerminal:
      PrintLine(kMessageLabel, "no terminal to ask for the password on: use --password-stdin");
      status = kExitNoTerminal;
      return std::nullopt;
    default:
      PrintLine(kMessageLabel, "no password given: nothing saved");
      status = kExitRefused;
      return std::nullopt;
  }
}

}  // namespace

int ChangeAccount(const ClientFiles& files, const AccountChange& change) {
  std::optional<std::string> password;
  if (change.password != PasswordSource::kUnchanged) {
    int status = kExitDone;
    password = ReadPassword(change.password, status);
    if (!password) return status;
  }

  SettingsEdit edit(files);
  AppConfig& setup = edit.setup();
  if (change.name) {
    setup.usr_name = *change.name;
    TrimWhiteSpace(setup.usr_name);
  }
  if (password) {
    setup.usr_passwd = *password;
    TrimWhiteSpace(setup.usr_passwd);
    edit.running().passwd_edited = 1;  // the save hashes it
  }
  SetFlag(setup.save_usr_passwd, change.remember_password);
  SetFlag(setup.auto_login, change.auto_login);
  SetFlag(setup.start_mini, change.start_mini);
  SetFlag(setup.auto_conn, change.auto_conn);
  return edit.Save();
}

int ChangeNetwork(const ClientFiles& files, const NetworkChange& change) {
  SettingsEdit edit(files);
  AppConfig& setup = edit.setup();
  if (change.local_ip) {
    // The address field holds four numbers and nothing else: a text that is no address leaves
    // it empty, which the save refuses with its message.
    const std::optional<std::uint32_t> address = TextToIpv4(*change.local_ip);
    setup.local_ip = address ? Ipv4ToText(*address) : std::string();
  }
  if (change.socks_port)
    setup.local_socks_port = PortFromText(*change.socks_port, kDefaultSocksPort);
  if (change.http_port) setup.local_http_port = PortFromText(*change.http_port, kDefaultHttpPort);
  if (change.system_proxy) setup.system_proxy = *change.system_proxy;
  return edit.Save();
}

int ShowSettings(const ClientFiles& files) {
  AppConfig config;
  PrepareSetupConfig(config);
  if (!ConfigStore().ReadConfig(files.config_path, config)) {
    PrintLine(kMessageLabel, "读取配置文件失败!");
    return kExitRefused;
  }
  auto show = [](std::string_view key, const std::string& value) {
    PrintLine(std::string(key) + " ", value);
  };
  show("cur_server_id", std::to_string(config.cur_server_id));
  show("usr_name", config.usr_name);
  show("usr_passwd", config.usr_passwd.empty() ? "(none)" : "(stored)");
  show("save_usr_passwd", std::to_string(config.save_usr_passwd));
  show("auto_login", std::to_string(config.auto_login));
  show("start_mini", std::to_string(config.start_mini));
  show("auto_conn", std::to_string(config.auto_conn));
  show("local_ip", config.local_ip);
  show("local_socks_port", std::to_string(config.local_socks_port));
  show("local_http_port", std::to_string(config.local_http_port));
  show("srv_addr", Ipv4ToText(config.srv_addr));
  show("srv_port", std::to_string(config.srv_port));
  show("get_srv_date", config.get_srv_date);
  return kExitDone;
}

}  // namespace halyard
