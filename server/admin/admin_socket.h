#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"
#include "server/wake_signal.h"

namespace halyard {

// The server side of the admin socket (format in admin_protocol.h). The socket is made with
// mode 0600 in a folder that belongs to the server's user and is closed to everybody else
// (made with mode 0700 when missing); a peer whose user id is neither the server's nor root's is
// refused. Requests are answered one after the other on one thread, each within a time limit.
class AdminServer {
 public:
  // Gets the words of one request and returns the answer text.
  using Handler = std::function<std::string(const std::vector<std::string>& words)>;

  AdminServer() = default;
  ~AdminServer() { Stop(); }
  AdminServer(const AdminServer&) = delete;
  AdminServer& operator=(const AdminServer&) = delete;

  // False with `error` set when the socket cannot be made safely. A stale socket file left
  // by a server that is gone is replaced; one that still answers is not.
  bool Start(const std::string& path, Handler handler, std::chrono::milliseconds io_timeout,
             std::string& error);
  // After a failed Start: the socket's folder was missing (and could not be made) or unsafe.
  bool folder_unusable() const { return folder_unusable_; }
  const std::string& path() const { return path_; }
  // Stops answering and removes the socket file.
  void Stop();

 private:
  void Loop();
  void Answer(Socket connection);
  std::string ReadRequest(int fd, std::chrono::steady_clock::time_point deadline, bool& ok);

  Handler handler_;
  std::chrono::milliseconds io_timeout_{0};
  std::string path_;
  bool folder_unusable_ = false;
  dev_t socket_device_ = 0;
  ino_t socket_inode_ = 0;
  Socket listener_;
  WakeSignal wake_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace halyard
