#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/socket.h"
#include "server/wake_signal.h"
#include "tunnel/shared_socket.h"

namespace halyard {

// Accepts TCP connections on one port and serves each on a thread of its own. Stop() wakes
// the accept loop and every connection (by shutting its socket down) and joins all threads,
// so no thread outlives the acceptor.
class TcpAcceptor {
 public:
  // Serves one connection; the acceptor closes the socket when it returns.
  using Handler = std::function<void(SharedSocket& socket)>;

  static constexpr std::size_t kMaxConnections = 1024;  // more are closed at once

  TcpAcceptor() = default;
  ~TcpAcceptor() { Stop(); }
  TcpAcceptor(const TcpAcceptor&) = delete;
  TcpAcceptor& operator=(const TcpAcceptor&) = delete;

  // Listens on `ipv4_net`:`port` (0: a port the system picks). False with `error` set when
  // the port cannot be opened.
  bool Start(std::uint32_t ipv4_net, std::uint16_t port, Handler handler, std::string& error);
  std::uint16_t port() const { return port_; }
  void Stop();

 private:
  struct Connection {
    std::shared_ptr<SharedSocket> socket;
    std::shared_ptr<std::atomic<bool>> done;
    std::thread thread;
  };

  void AcceptLoop();
  void Serve(Socket socket);
  void JoinFinished();

  Handler handler_;
  Socket listener_;
  std::uint16_t port_ = 0;
  WakeSignal wake_;
  std::atomic<bool> stopping_{false};
  std::thread accept_thread_;
  std::mutex mutex_;
  std::list<Connection> connections_;
};

}  // namespace halyard
