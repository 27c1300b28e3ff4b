#include "tunnel/server_list_thread.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <utility>

#include "platform/local_time.h"
#include "platform/net.h"
#include "platform/service_event.h"
#include "settings/config_store.h"
#include "settings/server_file.h"
#include "tunnel/packet_reader.h"
#include "tunnel/socket_helper.h"
#include "tunnel/timings.h"

namespace halyard {

namespace {

// server.dat is stored only from a payload of 1 to 4095 bytes.
constexpr std::size_t kLargestList = 4095;
constexpr int kLingerSeconds = 3;

constexpr char kListFailed[] = "读取服务器列表文件失败!";
constexpr char kListWriteFailed[] = "写入服务器列表文件失败!";
constexpr char kListStored[] = "读取服务器列表成功!";
constexpr char kCurrentFileMissing[] = "打开原服务器列表文件失败!";
constexpr char kDateLabel[] = "当前服务器获取日期:";

// A missing file is no obstacle: the first download creates it. A file that is there but
// cannot be read is left alone.
bool ExistsUnreadable(const std::string& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                       &std::fclose);
  return file == nullptr && errno != ENOENT;
}

}  // namespace

ServerListThread::~ServerListThread() {
  {
    std::lock_guard lock(lifetime_mutex_);
    shutting_down_ = true;
  }
  lifetime_changed_.notify_all();
  connect_interrupt_.Raise();
  connection_.Close();
  std::lock_guard lock(thread_mutex_);
  if (thread_.joinable()) thread_.join();
}

bool ServerListThread::Start(EventTarget* report_target, std::uint32_t list_server_ip,
                             std::uint16_t list_server_port, std::string server_file_path) {
  std::lock_guard lock(thread_mutex_);
  if (running_) return false;
  if (thread_.joinable()) thread_.join();  // it has finished its work
  running_ = true;
  thread_ = std::thread(
      [this, report_target, list_server_ip, list_server_port, path = std::move(server_file_path)] {
        Run(report_target, list_server_ip, list_server_port, path);
      });
  return true;
}

std::vector<ServerEntry> ServerListThread::StoredList() const {
  std::lock_guard lock(list_mutex_);
  return stored_list_;
}

bool ServerListThread::Pause(std::chrono::milliseconds duration) {
  std::unique_lock lock(lifetime_mutex_);
  return !lifetime_changed_.wait_for(lock, duration, [this] { return shutting_down_; });
}

bool ServerListThread::Download(std::uint32_t ip, std::uint16_t port,
                                std::vector<std::uint8_t>& payload) {
  Result<Socket, SocketError> connected = SocketHelper::ConnectTcp(ip, port, &connect_interrupt_);
  if (!connected) return false;
  Socket socket = std::move(connected.value());
  const int fd = socket.fd();
  if (!SetBlocking(fd, true) || !SetReuseAddress(fd, false) ||
      !SetLinger(fd, true, kLingerSeconds)) {
    return false;
  }
  {
    std::lock_guard lock(lifetime_mutex_);
    if (shutting_down_) return false;
    connection_.Attach(std::move(socket));
  }

  // After the first wait the reads block: the server list comes whole or the server closes.
  PacketReader reader(kListDownload, kLargestList, /*buffered=*/false);
  const ReadResult read =
      reader.Read(connection_, ReadTimeouts{CurrentTimings().list_wait, std::nullopt});
  if (read.ok()) payload.assign(reader.payload(), reader.payload() + reader.payload_size());
  connection_.Close();  // nothing more is read or sent on it
  return true;
}

void ServerListThread::Run(EventTarget* report_target, std::uint32_t ip, std::uint16_t port,
                           const std::string& server_file_path) {
  auto post = [report_target](ServiceEvent happened) {
    if (report_target != nullptr) report_target->PostEvent(std::move(happened));
  };
  std::string message = kListFailed;
  std::vector<std::uint8_t> payload;
  const bool connected = Pause(CurrentTimings().list_delay) && Download(ip, port, payload);

  if (connected && ExistsUnreadable(server_file_path)) {
    message = kCurrentFileMissing;
  } else if (!payload.empty()) {
    ServerFile server_file;
    std::vector<ServerEntry> list;
    if (!server_file.Write(server_file_path, payload.data(), payload.size())) {
      message = kListWriteFailed;
    } else if (server_file.ReadList(server_file_path, list)) {
      {
        std::lock_guard lock(list_mutex_);
        stored_list_ = std::move(list);
      }
      const std::string date = FormatLocalTime("%Y-%m-%d");
      post(event::ServerListStored{date});
      message = kListStored;
      post(event::ServerListDate{kDateLabel + date});
    }
  }
  running_ = false;  // all that is left is the post
  post(event::ServerListMessage{message});
}

void RecordServerListDate(const std::string& date, AppConfig& setup, AppConfig& running,
                          const std::string& config_path) {
  setup.get_srv_date = date;
  running.get_srv_date = date;
  // Only the date goes to the file: the records may hold what the file must not (a value
  // changed on disk or saved from the settings dialog since, a password typed for one start).
  static_cast<void>(ConfigStore().WriteServerListDate(config_path, date));
}

}  // namespace halyard
