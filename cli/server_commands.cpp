/*
 * Prints, downloads and chooses servers for a client folder, and can point the folder at another
 * list server, turning each outcome into an exit status. Listing and refreshing work on the
 * configuration from SetupConfig() and end in the same table printer, which can first measure
 * latencies. A refresh runs a download thread against an event loop on the calling thread, and the
 * loop's quit code becomes the status. Choosing a server goes through SettingsEdit, while changing
 * the list server writes a trial file, reads it back and renames it over config.ini.
 */
#include "cli/server_commands.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "cli/console_lines.h"
#include "cli/exit_status.h"
#include "cli/settings_edit.h"
#include "control/probes/latency_probe.h"
#include "control/probes/server_latency.h"
#include "platform/event_loop.h"
#include "platform/net.h"
#include "settings/app_config.h"
#include "settings/config_store.h"
#include "settings/server_file.h"
#include "tunnel/server_list_thread.h"

namespace halyard {

namespace {

constexpr char kConfigReadFailed[] = "读取配置文件失败!";
constexpr char kListReadFailed[] = "读取服务器信息失败!";
constexpr char kDateLabel[] = "当前服务器获取日期:";

// Each server's latency text, measured a few at a time.
std::vector<std::string> MeasureLatencies(const std::vector<ServerEntry>& servers) {
  // Sized up front because the probe callback writes by index, so results may arrive in any order
  // and still land in their server's row.
  std::vector<std::string> texts(servers.size());
  std::mutex mutex;
  LatencyProber prober;
  prober.Start(LatencyTargets(servers), [&](std::size_t index, const ProbeResult& result) {
    const std::lock_guard lock(mutex);
    texts[index] = LatencyText(result);
  });
  prober.Wait();
  return texts;
}

void PrintServerList(const std::vector<ServerEntry>& servers, std::uint16_t chosen_id, bool ping) {
  // The probes finish before the heading is printed. Without ping this vector stays empty and must
  // not be indexed, hence the second test of ping in the loop.
  const std::vector<std::string> latencies =
      ping ? MeasureLatencies(servers) : std::vector<std::string>();
  PrintLine("", ping ? "  编号\t服务器\t说明\t地址\t延迟" : "  编号\t服务器\t说明\t地址");
  for (std::size_t i = 0; i < servers.size(); ++i) {
    const ServerEntry& server = servers[i];
    const std::string mark = server.id == chosen_id ? "* " : "  ";
    std::string line = std::to_string(server.id) + '\t' + server.name + '\t' + server.description +
                       '\t' + Ipv4ToText(server.ip) + ':' + std::to_string(server.ports[0]);
    if (ping) line += '\t' + latencies[i];
    PrintLine(mark, line);
  }
}

// The settings as the server page starts from them.
bool ReadSetup(const ClientFiles& files, AppConfig& setup) {
  PrepareSetupConfig(setup);
  return ConfigStore().ReadConfig(files.config_path, setup);
}

}  // namespace

int ListServers(const ClientFiles& files, bool ping) {
  AppConfig& setup = SetupConfig();
  if (!ReadSetup(files, setup)) PrintLine(kMessageLabel, kConfigReadFailed);
  PrintLine("", kDateLabel + setup.get_srv_date);
  std::vector<ServerEntry> servers;
  if (!ServerFile().ReadList(files.server_path, servers)) {
    PrintLine(kMessageLabel, kListReadFailed);
    return kExitRefused;
  }
  PrintServerList(servers, setup.cur_server_id, ping);
  return kExitDone;
}

int RefreshServers(const ClientFiles& files, bool ping) {
  // The download runs as the window's does: from the running settings, which it writes back
  // with the new date.
  AppConfig& running = RunningConfig();
  AppConfig& setup = SetupConfig();
  PrepareRunningConfig(running);
  if (!ConfigStore().ReadConfig(files.config_path, running)) {
    PrintLine(kMessageLabel, kConfigReadFailed);
  }
  // The result is dropped because a failure to read the same file has just been reported. The
  // setup copy is needed for the new date and for marking the chosen server.
  static_cast<void>(ReadSetup(files, setup));

  EventLoop loop;
  bool stored = false;
  loop.SetEventHandler([&](const ServiceEvent& happened) {
    VisitEvent(
        happened,
        [&](const event::ServerListStored& list) {
          RecordServerListDate(list.date, setup, running, files.config_path);
          stored = true;
        },
        [&](const event::ServerListDate& date) { PrintLine("", date.label); },
        [&](const event::ServerListMessage& message) {
          PrintLine(kMessageLabel, message.text);
          // The first message event ends the loop, and the status depends on what came before it:
          // a stored list and then a message gives kExitDone, a message alone gives kExitRefused.
          loop.Quit(stored ? kExitDone : kExitRefused);
        },
        // Only the download runs here.
        Ignore<event::RunLogLine, event::AccountInfo, event::SessionLost, event::ServerNotice,
               event::ErrorMessage, event::LoginResult, event::LoggedOut, event::NetworkChanged>{});
  });
  ServerListThread download;  // after the loop: joined before the loop goes
  download.Start(&loop, running.srv_addr, running.srv_port, files.server_path);
  const int status = loop.Run();
  if (status == kExitDone) PrintServerList(download.StoredList(), setup.cur_server_id, ping);
  return status;
}

int ChooseServer(const ClientFiles& files, std::uint16_t id) {
  // Opened before the id is checked, so its messages appear even for a refused id; Save() is
  // reached only with a listed one.
  SettingsEdit edit(files);
  std::vector<ServerEntry> servers;
  if (!ServerFile().ReadList(files.server_path, servers)) {
    PrintLine(kMessageLabel, kListReadFailed);
    return kExitRefused;
  }
  bool listed = false;
  for (const ServerEntry& server : servers) listed = listed || server.id == id;
  if (!listed) {
    PrintLine(kMessageLabel, "server.dat lists no server " + std::to_string(id));
    return kExitRefused;
  }
  edit.setup().cur_server_id = id;
  return edit.Save();
}

int SetListServer(const ClientFiles& files, const std::string& address, std::uint16_t port) {
  const std::optional<std::uint32_t> list_address = TextToIpv4(address);
  if (!list_address) {
    PrintLine(kMessageLabel, "not an IPv4 address: " + address);
    return kExitRefused;
  }
  ConfigStore store;
  AppConfig config;
  if (!ReadSetup(files, config)) {
    PrintLine(kMessageLabel, kConfigReadFailed);
    return kExitRefused;
  }
  config.srv_addr = *list_address;
  config.srv_port = port;

  // The two values are stored enciphered in a line format; a cipher text that holds a line
  // break, a space at its ends or a zero byte would not read back. Such a file is never put in
  // place.
  const std::string trial_path = files.config_path + ".trial";
  // A separate object, so the comparison below uses what the file yields and not the values just
  // written. If the write fails, the read is skipped.
  AppConfig trial;
  PrepareSetupConfig(trial);
  const bool written = store.WriteConfig(trial_path, config);
  const bool reads_back = written && store.ReadConfig(trial_path, trial) &&
                          trial.srv_addr == config.srv_addr && trial.srv_port == config.srv_port;
  // Both paths are in one folder, so the rename swaps the file in one step and a reader finds
  // either the old or the new config.ini.
  const bool replaced =
      reads_back && std::rename(trial_path.c_str(), files.config_path.c_str()) == 0;
  // A trial that was written but did not read back gets the first message; a failed write or
  // rename gets the second. In each case config.ini has not been replaced.
  if (!replaced) {
    std::remove(trial_path.c_str());
    PrintLine(kMessageLabel, written && !reads_back
                                 ? "this list server cannot be stored in config.ini under the "
                                   "configuration key; nothing changed"
                                 : "保存配置信息失败!");
    return kExitRefused;
  }
  PrintLine("", "list server " + Ipv4ToText(config.srv_addr) + ':' + std::to_string(port));
  return kExitDone;
}

}  // namespace halyard
