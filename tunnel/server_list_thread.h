#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/event_target.h"
#include "platform/wake_flag.h"
#include "settings/app_config.h"
#include "settings/server_entry.h"
#include "tunnel/shared_socket.h"

namespace halyard {

// Downloads the server list from the service's list server and stores it as server.dat, on
// a thread of its own that this object owns: destroying the object wakes a download in
// progress and joins it, so the worker never outlives its owner or its report target.
//
// The worker touches no settings: it gets the list server and the file path when started.
// It posts to its target ServerListStored (the date, "%Y-%m-%d") when a new list was
// stored, then ServerListDate, and always ends with ServerListMessage.
class ServerListThread {
 public:
  ServerListThread() = default;
  ~ServerListThread();
  ServerListThread(const ServerListThread&) = delete;
  ServerListThread& operator=(const ServerListThread&) = delete;

  // Starts a download; false (and nothing started) while the previous one still runs.
  // `report_target` must outlive this object.
  bool Start(EventTarget* report_target, std::uint32_t list_server_ip,
             std::uint16_t list_server_port, std::string server_file_path);
  bool IsRunning() const { return running_.load(); }
  // The entries of the list the last successful download stored.
  std::vector<ServerEntry> StoredList() const;

 private:
  void Run(EventTarget* report_target, std::uint32_t ip, std::uint16_t port,
           const std::string& server_file_path);
  // Connects and reads the answer; `payload` is left empty when none arrived in full. False
  // when no usable connection was made.
  bool Download(std::uint32_t ip, std::uint16_t port, std::vector<std::uint8_t>& payload);
  bool Pause(std::chrono::milliseconds duration);  // false when cut short by the destructor

  std::mutex lifetime_mutex_;
  std::condition_variable lifetime_changed_;
  bool shutting_down_ = false;
  WakeFlag connect_interrupt_;  // raised by the destructor: ends a connect in progress

  SharedSocket connection_;  // so that the destructor can wake a blocked receive
  mutable std::mutex list_mutex_;
  std::vector<ServerEntry> stored_list_;

  std::mutex thread_mutex_;
  std::atomic<bool> running_{false};
  std::thread thread_;
};

// What the owner's thread does on ServerListStored: records the download date in both
// configuration records and in the config file's date line, leaving the file's other lines
// as they are (a failed write is ignored).
void RecordServerListDate(const std::string& date, AppConfig& setup, AppConfig& running,
                          const std::string& config_path);

}  // namespace halyard
