#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "server/accepted_connection.h"
#include "server/io/io_pool.h"
#include "server/limit_log.h"
#include "server/pending_gate.h"

namespace halyard {

// Accepts TCP connections on one port and serves each as a coroutine on one of the pool's
// threads, spread in turn. The pool's stop ends the accepting and every connection.
class ConnectionAcceptor {
 public:
  // Serves one connection; the socket closes when the coroutine lets go of it.
  using Handler =
      std::function<asio::awaitable<void>(asio::ip::tcp::socket socket, AcceptedConnection)>;

  static constexpr std::size_t kDefaultMaxConnections = 1024;

  // Before Start: connections beyond `max_connections` are closed at once; with a `gate`,
  // so are those it turns away. Hits are reported to `log` (may be null). The gate and the
  // log must outlive the pool's connections.
  void SetLimits(std::size_t max_connections, PendingGate* gate, LimitLog* log) {
    max_connections_ = max_connections;
    gate_ = gate;
    log_ = log;
  }

  // Listens on `ipv4_net`:`port` (0: a port the system picks) with the pool's threads.
  // False with `error` set when the port cannot be opened.
  bool Start(IoPool& pool, std::uint32_t ipv4_net, std::uint16_t port, Handler handler,
             std::string& error);
  std::uint16_t port() const { return port_; }
  // The connections being served now.
  std::size_t connections() const { return open_->load(std::memory_order_relaxed); }

 private:
  asio::awaitable<void> AcceptLoop(asio::ip::tcp::acceptor acceptor);
  void Serve(asio::ip::tcp::socket socket);

  IoPool* pool_ = nullptr;
  Handler handler_;
  std::size_t max_connections_ = kDefaultMaxConnections;
  PendingGate* gate_ = nullptr;
  LimitLog* log_ = nullptr;
  std::uint16_t port_ = 0;
  // Shared with every connection's coroutine, which may outlive a restarted acceptor.
  std::shared_ptr<std::atomic<std::size_t>> open_ = std::make_shared<std::atomic<std::size_t>>(0);
};

}  // namespace halyard
