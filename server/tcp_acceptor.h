#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/socket.h"
#include "server/accepted_connection.h"
#include "server/limit_log.h"
#include "server/pending_gate.h"
#include "server/wake_signal.h"
#include "tunnel/shared_socket.h"

namespace halyard {

// Accepts TCP connections on one port and serves each on a thread of its own. Stop() wakes
// the accept loop and every connection (by shutting its socket down) and joins all threads,
// so no thread outlives the acceptor.
class TcpAcceptor {
 public:
  // Serves one connection; the acceptor closes the socket when it returns.
  using Handler = std::function<void(SharedSocket& socket, AcceptedConnection& accepted)>;

  static constexpr std::size_t kDefaultMaxConnections = 1024;

  // Before Start: connections beyond `max_connections` are closed at once; with a `gate`,
  // so are those it turns away. Hits are reported to `log` (may be null). The gate and the
  // log must outlive the acceptor's threads.
  void SetLimits(std::size_t max_connections, PendingGate* gate, LimitLog* log) {
    max_connections_ = max_connections;
    gate_ = gate;
    log_ = log;
  }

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
  void Serve(Socket socket, std::uint32_t peer);
  void JoinFinished();

  Handler handler_;
  std::size_t max_connections_ = kDefaultMaxConnections;
  PendingGate* gate_ = nullptr;
  LimitLog* log_ = nullptr;
  Socket listener_;
  std::uint16_t port_ = 0;
  WakeSignal wake_;
  std::atomic<bool> stopping_{false};
  std::thread accept_thread_;
  std::mutex mutex_;
  std::list<Connection> connections_;
};

}  // namespace halyard
